// What a page keeps outside its web process: one small snapshot (a JSON
// object) per window, set by the window's page with "plugin:page|set_snapshot"
// and handed back by "plugin:page|take_snapshot" only to a page loaded again
// because the window's web process ended. The shell marks the window as
// recovering when it loads the page again for that reason; the first take
// after that clears the mark. A normal start, or any other load, gets nothing.
//
// Main-thread rule: used on the shell's main thread only (the router's
// commands and the shell's web-process handler).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/result.h"

namespace tav {

inline constexpr std::string_view kSetPageSnapshotCommand = "plugin:page|set_snapshot";
inline constexpr std::string_view kTakePageSnapshotCommand = "plugin:page|take_snapshot";
inline constexpr std::string_view kPageSnapshotKey = "snapshot";

// Reads the `snapshot` argument of `cmd`: a JSON object whose text is at most
// kMaxPageSnapshotBytes (core/page_limits.h). Its JSON text, or the
// invalid-argument error naming the command and the key.
Result<std::string> read_page_snapshot_arg(std::string_view cmd, const json& args);

class PageSnapshots {
 public:
  // The window's page set its snapshot (replacing the one before).
  void set(const std::string& label, std::string text);
  // The window's page is loaded again because its web process ended.
  void mark_recovering(const std::string& label);
  bool recovering(const std::string& label) const;
  // What the window's page gets when it asks: the snapshot while the window
  // is recovering (which it then no longer is), else nothing. The snapshot
  // itself stays until the page sets another.
  std::optional<std::string> take(const std::string& label);
  // The window is gone.
  void forget(const std::string& label);

 private:
  std::map<std::string, std::string, std::less<>> texts_;
  std::set<std::string, std::less<>> recovering_;
};

}  // namespace tav
