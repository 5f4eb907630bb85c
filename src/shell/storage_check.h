// Whether the pages' stored settings can be written. WebKit keeps an origin's
// localStorage in one SQLite file under the data manager's folder
// (<base data directory>/localstorage/<scheme>_<host>_0.localstorage). When
// that file or its folder cannot be written (a folder where the file belongs,
// a file where the folder belongs, no permission), the pages start on their
// defaults and every change is lost without a word; the program says so once
// at start. It never deletes or changes what it finds there.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

// (Result<void> rather than Status: Xlib, which the shell includes first,
// defines Status as a macro.)

namespace tav {

enum class PathKind { missing, folder, file, other };

// What the file system says of one path: its kind, and whether this process
// may write it (for a folder: create and replace entries in it).
struct PathState {
  PathKind kind = PathKind::missing;
  bool writable = false;
  int error = 0;  // for `other`: why it could not be looked at (an errno), if so
};
using LookAtPath = std::function<PathState(const std::string& path)>;

// The store's file name for an origin, "<scheme>_<host>_0.localstorage".
std::string local_storage_file_name(std::string_view scheme, std::string_view host);

// The store of `base_dir`: "<base_dir>/localstorage/<file_name>".
// Fails with "<path>: <reason>" naming the first path in the way (the
// reason as the system words it: "Not a directory", "Is a directory",
// "Permission denied").
Result<void> check_local_storage(const std::string& base_dir, const std::string& file_name, const LookAtPath& look);

// The line said once at start when the store cannot be written.
std::string storage_problem_line(const std::string& problem);

// The file system's answer for `path` (stat and access).
PathState look_at_path(const std::string& path);

}  // namespace tav
