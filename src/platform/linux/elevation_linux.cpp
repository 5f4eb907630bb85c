// Rights on Linux/X11: clients are not separated by privilege for input, so
// the one meaningful fact is whether the process runs as root. No relaunch
// with raised rights is offered.
#include <unistd.h>

#include <cerrno>

#include "platform/services.h"

namespace tav::platform {

bool process_has_admin_rights() { return geteuid() == 0; }

bool can_start_elevated_copy() { return false; }

Status start_elevated_copy(const std::string&, const std::vector<std::string>&) {
  return Err::from_errno(ENOTSUP);
}

}  // namespace tav::platform
