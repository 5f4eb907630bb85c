// Small UTF-8 helpers (the link check, the autostart entry).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

// The Unicode White_Space characters (tab, line breaks, blanks, NEL, NBSP,
// the typographic spaces, line and paragraph separators, ideographic space).
bool is_unicode_whitespace(char32_t c);

// `text` without the white space at both ends. Bytes that are not valid UTF-8
// are never taken for white space.
std::string_view trim_unicode_whitespace(std::string_view text);

// The code points of `text`, or none when it is not valid UTF-8.
std::optional<std::vector<char32_t>> decode_utf8(std::string_view text);

// `bytes` as valid UTF-8: every byte sequence that is not valid UTF-8 becomes
// U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace tav
