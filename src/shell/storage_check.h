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
#include "platform/files.h"

// (Result<void> rather than Status: Xlib, which the shell includes first,
// defines Status as a macro.)

namespace tav {

// What is at a path (platform/files.h).
using platform::PathKind;
using platform::PathState;
using LookAtPath = std::function<PathState(const std::string& path)>;
// Whether a settings write fits on the disk of `folder`: ok, or why not (as
// the system words it: ENOSPC, EDQUOT, EROFS ...).
using ProbeSpace = std::function<Result<void>(const std::string& folder)>;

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

// The room a settings write needs (what the space probe reserves).
inline constexpr long kStoreWriteProbeBytes = 256 * 1024;

// A session store: a new private folder under the first of `parents` where
// one can be made, with "localstorage/<file_name>" copied from
// `stored_settings` (with its SQLite journal and write-ahead log, if any)
// when that is not empty.
// Its path, or why none could be made.
Result<std::string> make_session_store(const std::vector<std::string>& parents, const std::string& file_name,
                                       const std::string& stored_settings);
// Removes a folder made by make_session_store with everything in it.
void remove_session_store(const std::string& folder);

}  // namespace tav
