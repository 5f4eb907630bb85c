// The file system as the shell needs it: what is at a path, whether a write
// fits on a disk, and the few actions a private session folder takes (make
// it, copy a file into it, remove it). Only facts and actions here; which
// path is in the way of the settings store, and what the program does about
// it, is decided in src/shell/storage_check.cpp.
//
// Linux: src/platform/linux/files_linux.cpp
// Tests: src/platform/fake/files.cpp (nothing is there; every action fails).
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

// (Result<void> rather than Status: Xlib, which the shell includes first,
// defines Status as a macro.)

namespace tav::platform {

enum class PathKind { missing, folder, file, link_to_nothing, other };

// What the file system says of one path (symbolic links followed): its kind,
// and whether this process may write it (for a folder: create and replace
// entries in it) and read it.
struct PathState {
  PathKind kind = PathKind::missing;
  bool writable = false;
  bool readable = false;
  // `other`: why it could not be looked at (an errno), if so; a folder or file
  // that cannot be written: why not (an errno), if known.
  int error = 0;
  // For a symbolic link: the path it leads to (absolute; for a link to
  // nothing, the path its text names).
  std::string target;
};

// The file system's answer for `path` (lstat, stat and access). A query: a
// path that cannot be looked at is `other`, with the errno.
PathState look_at_path(const std::string& path);

// Reserves, in a file nobody sees, room for a write of `bytes` in `folder`
// (from_errno: ENOSPC, EDQUOT, EROFS ...). Nothing is left behind.
Result<void> probe_space(const std::string& folder, long bytes);

// A new private folder (0700) "<parent>/<prefix>XXXXXX"; its path.
Result<std::string> make_private_folder(const std::string& parent, std::string_view prefix);
// A new folder (0700); its parent must exist.
Result<void> make_folder(const std::string& path);
// Copies the regular file `from` (a link followed) to the new file `to`
// (0600; an existing `to` is an error, EEXIST, and is left as it was).
Result<void> copy_file(const std::string& from, const std::string& to);
// The absolute path with every link resolved.
Result<std::string> resolved_path(const std::string& path);
// Removes `folder` with everything in it (links inside are removed, not
// followed). Best effort.
void remove_tree(const std::string& folder);

}  // namespace tav::platform
