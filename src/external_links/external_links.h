// Opening a web link in the user's browser (the settings page's links).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/commands.h"
#include "core/result.h"

namespace tav {

inline constexpr std::string_view kLinkRefusedText = "仅支持打开 http/https 链接";

// Whether `trimmed` may be handed to the desktop: an http or https address
// (scheme in lower case), with a host, and without control characters, white
// space or bytes that are not UTF-8.
bool is_openable_link(std::string_view trimmed);

// Trims the text, checks it and hands it to the desktop's default handler
// (a failure's text: platform::open_link_failed_text).
Status open_url(std::string_view text);

// open_external_url.
void add_external_links_commands(CommandTable& table);

}  // namespace tav
