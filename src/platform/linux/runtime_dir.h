// The user's private runtime folder, one resolver for everything that keeps
// files there (the single-instance lock and socket, the tray icon).
//
//   $XDG_RUNTIME_DIR, only when it is an absolute path to an existing
//   directory owned by the user with mode 0700 exactly;
//   else <cache home>/<app folder>/runtime, inside the user's own files
//   (cache home: $XDG_CACHE_HOME when absolute, else <home>/.cache, home
//   being $HOME when absolute, else the password database's), so no other
//   user can make it first or take it: every process of the user finds the
//   same folder.
//
// The cache home (created 0700 with its missing parents when absent) must be
// a directory of the user's that neither group nor others may write; the
// user's own links on the way to it are followed (a cache on another disk).
// Below it nothing is followed: <app folder> and runtime are made 0700 when
// missing (whatever the umask) and must be real directories of the user's;
// <app folder> must not be writable by group or others, and runtime is given
// mode 0700 when it has another one. Anything else fails with the reason.
#pragma once

#include <sys/types.h>

#include <string>

#include "core/result.h"

namespace tav::platform {

// What the choice is made from (null: unset).
struct RuntimeDirSources {
  const char* xdg_runtime_dir = nullptr;  // $XDG_RUNTIME_DIR
  const char* xdg_cache_home = nullptr;   // $XDG_CACHE_HOME
  const char* home = nullptr;             // $HOME
  std::string account_home;               // the user's home in the password database ("" when none)
  std::string app_folder;                 // the program's folder in the cache home
};

// The choice for these sources and user; fails with the reason when there is
// none.
Result<std::string> resolve_runtime_dir(const RuntimeDirSources& sources, uid_t uid);

// The process's runtime folder: resolved once, from the environment, for the
// effective user.
Result<std::string> runtime_dir();

}  // namespace tav::platform
