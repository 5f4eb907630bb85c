// The file system for the unit tests: nothing is there, every write fits, and
// every action fails (the tests of the decisions inject their own lookups).
#include <cerrno>

#include "platform/files.h"

namespace tav::platform {

PathState look_at_path(const std::string&) { return {}; }

Result<void> probe_space(const std::string&, long) { return {}; }

Result<std::string> make_private_folder(const std::string&, std::string_view) { return Err::from_errno(EROFS); }

Result<void> make_folder(const std::string&) { return Err::from_errno(EROFS); }

Result<void> copy_file(const std::string&, const std::string&) { return Err::from_errno(EROFS); }

Result<std::string> resolved_path(const std::string&) { return Err::from_errno(ENOENT); }

void remove_tree(const std::string&) {}

}  // namespace tav::platform
