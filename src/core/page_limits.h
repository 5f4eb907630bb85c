// What a page may send: the bounds every page-supplied message, name, text
// and list is held to, and how bad input is quoted back in an error text.
//
// A page is our own content, but a fault in it (or a script running in it)
// must not be able to exhaust the program's stack or memory, nor make an
// error text repeat megabytes of input.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tav {

// One bridge message: its JSON text, and how deep arrays and objects may sit
// inside one another (the envelope and its `args` count as two levels).
inline constexpr std::size_t kMaxPageMessageBytes = 1024 * 1024;
inline constexpr std::size_t kMaxPageMessageDepth = 64;
// A command or event name.
inline constexpr std::size_t kMaxPageNameBytes = 128;
// A text argument (a link), and the tray's title.
inline constexpr std::size_t kMaxPageTextBytes = 8192;
inline constexpr std::size_t kMaxTrayTitleBytes = 256;
// The hit rectangles of the pet window (a pet has a handful).
inline constexpr std::size_t kMaxHitRects = 256;
// The snapshot a page keeps outside its web process, as JSON text.
inline constexpr std::size_t kMaxPageSnapshotBytes = 16 * 1024;
// How much of a bad input an error text quotes.
inline constexpr std::size_t kQuotedInputBytes = 48;
// After handling a message at least this large, free memory goes back to
// the system.
inline constexpr std::size_t kReleaseMemoryAfterBytes = 256 * 1024;

// `text` as a JSON string, cut after at most kQuotedInputBytes at a UTF-8
// character boundary; a cut text is followed by "… (<n> bytes)".
std::string quote_input(std::string_view text);

// "text of <n> bytes, longer than the limit of <max> bytes"
std::string too_long_message(std::size_t bytes, std::size_t max);

}  // namespace tav
