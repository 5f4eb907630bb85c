// The content lookup of the embedded web content: any request path the web
// view may ask for. Properties: an answer always exists (the showcase page
// answers every unknown path), it is an entry of the table, its type is
// known, and the percent-decoded path is valid UTF-8.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/app_context.h"
#include "core/content.h"
#include "fuzz_check.h"

namespace {

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 0x2) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string_view path(reinterpret_cast<const char*>(data), size);
  FUZZ_CHECK(valid_utf8(tav::percent_decode_lossy(path)));

  const tav::EmbeddedContent& content = tav::embedded_content();
  const tav::ContentEntry* entry = tav::lookup_content(content, path);
  FUZZ_CHECK(entry != nullptr);
  FUZZ_CHECK(entry >= content.entries && entry < content.entries + content.entry_count);
  FUZZ_CHECK(!tav::content_type_for(entry->key).empty());
  (void)tav::content_type_for(path);
  return 0;
}
