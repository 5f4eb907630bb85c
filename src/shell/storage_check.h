// Whether the pages' stored settings can be written. WebKit keeps an origin's
// localStorage in one SQLite file under the data manager's folder
// (<base data directory>/localstorage/<scheme>_<host>_0.localstorage). When
// that file or its folder cannot be written (a folder where the file belongs,
// a file where the folder belongs, no permission, a link to nothing, a pipe,
// a full disk), every change would be lost without a word, and WebKit deletes
// a store it cannot open or write (the user's link, pipe or settings with
// it). So the check runs before WebKit is given the folder; when the store
// cannot be written the program says so once, and WebKit gets a session
// store instead: a private temporary folder holding a copy of the stored
// settings, if they can be read. Nothing the user has in the real folder is
// ever changed or deleted.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

// (Result<void> rather than Status: Xlib, which the shell includes first,
// defines Status as a macro.)

namespace tav {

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
using LookAtPath = std::function<PathState(const std::string& path)>;
// Whether a settings write fits on the disk of `folder`: 0, or why not (an
// errno: ENOSPC, EDQUOT, EROFS ...).
using ProbeSpace = std::function<int(const std::string& folder)>;

// The store's file name for an origin, "<scheme>_<host>_0.localstorage".
std::string local_storage_file_name(std::string_view scheme, std::string_view host);

// What the check found of the store "<base_dir>/localstorage/<file_name>".
struct StoreCheck {
  // Empty when the store can be written; else "<path>: <reason>", naming the
  // first path in the way, the reason as the system words it ("Not a
  // directory", "Is a directory", "Permission denied", "No such file or
  // directory", "No space left on device" ...).
  std::string problem;
  // The file that holds the stored settings, when there is one this process
  // can read (empty otherwise).
  std::string readable_store;
  bool ok() const { return problem.empty(); }
};
StoreCheck check_local_storage(const std::string& base_dir, const std::string& file_name, const LookAtPath& look,
                               const ProbeSpace& probe);

// The line said once at start when the store cannot be written: whether the
// pages run on the stored settings (a copy of them) or on their defaults.
std::string storage_problem_line(const std::string& problem, bool stored_settings_used);

// The file system's answer for `path` (lstat, stat and access).
PathState look_at_path(const std::string& path);

// Reserves, in a file nobody sees, room for a settings write in `folder`.
int probe_space(const std::string& folder);
inline constexpr long kStoreWriteProbeBytes = 256 * 1024;

// A session store: a new private folder under the first of `parents` where
// one can be made, with "localstorage/<file_name>" copied from
// `stored_settings` (and its SQLite journal, if any) when that is not empty.
// Its path, or why none could be made.
Result<std::string> make_session_store(const std::vector<std::string>& parents, const std::string& file_name,
                                       const std::string& stored_settings);
// Removes a folder made by make_session_store with everything in it.
void remove_session_store(const std::string& folder);

}  // namespace tav
