// The user's private runtime folder, one resolver for everything that keeps
// files there (the single-instance lock and socket, the tray icon).
//
//   $XDG_RUNTIME_DIR, only when it is an absolute path to an existing
//   directory owned by the user with mode 0700 exactly;
//   else <base>/tavorine-runtime-<uid> (base: /tmp), created 0700 when
//   missing; one that exists but is not a directory of the user's with mode
//   0700 is refused, and the next name of the same sequence
//   (<base>/tavorine-runtime-<uid>-1, -2, …) is tried, so every process of
//   the user still finds the same folder.
// No parent folder is ever created, and no folder's mode is ever widened.
#pragma once

#include <sys/types.h>

#include <string>

#include "core/result.h"

namespace tav::platform {

// The choice for the given environment value (may be null), base folder and
// user; fails with the reason when there is none.
Result<std::string> resolve_runtime_dir(const char* xdg_runtime_dir, const std::string& base, uid_t uid);

// The process's runtime folder: resolved once, from the environment, under
// /tmp, for the effective user.
Result<std::string> runtime_dir();

}  // namespace tav::platform
