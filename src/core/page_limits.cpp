#include "core/page_limits.h"

#include <nlohmann/json.hpp>

namespace tav {

std::string quote_input(std::string_view text) {
  std::size_t keep = text.size();
  if (keep > kQuotedInputBytes) {
    keep = kQuotedInputBytes;
    // Back up over continuation bytes so the cut falls between characters.
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  }
  std::string quoted = nlohmann::json(std::string(text.substr(0, keep)))
                           .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (keep < text.size()) quoted += "… (" + std::to_string(text.size()) + " bytes)";
  return quoted;
}

std::string too_long_message(std::size_t bytes, std::size_t max) {
  return "text of " + std::to_string(bytes) + " bytes, longer than the limit of " + std::to_string(max) +
         " bytes";
}

}  // namespace tav
