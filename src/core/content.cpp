/*
 * Resolves request paths to embedded content entries, names their MIME types, and inflates their
 * Brotli-compressed bytes. lookup_content percent-decodes the path through percent_decode_lossy,
 * whose output goes through sanitize_utf8 so keys are always compared as valid UTF-8. It then
 * probes the entry table with a fixed list of candidate keys, each starting with "/".
 * content_type_for and decompress_entry then work on the chosen entry independently.
 */
#include "core/content.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tav {
namespace {

// Value of one hex digit, either case; -1 for any other character so the caller keeps the '%'
// literally.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Replaces every invalid UTF-8 sequence by U+FFFD.
std::string sanitize_utf8(const std::string& in) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  std::size_t n = in.size(), i = 0;
  while (i < n) {
    unsigned char c = s[i];
    std::size_t len = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      // Lead bytes 0xC0, 0xC1 and 0xF5–0xFF leave len at 0, since they can only start overlong or
      // out-of-range sequences, and are replaced.
      len = 2, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4, cp = c & 0x07;
    }
    bool ok = len > 0 && i + len <= n;
    std::size_t k = 1;
    for (; ok && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Rejects three-byte overlongs and UTF-16 surrogates, and four-byte overlongs and code points
    // above U+10FFFF.
    if (ok && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
               (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
      ok = false;
    if (ok) {
      out.append(in, i, len);
      i += len;
    } else {
      out += kReplacement;
      // Skip the lead byte and the continuation bytes that formed a valid prefix.
      i += std::max<std::size_t>(1, k);
    }
  }
  return out;
}

const ContentEntry* find_key(const EmbeddedContent& content, const std::string& key) {
  for (std::size_t i = 0; i < content.entry_count; ++i)
    if (key == content.entries[i].key) return &content.entries[i];
  return nullptr;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string percent_decode_lossy(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Needs two characters after '%'; "%4" at the end or "%zz" is copied unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  return sanitize_utf8(bytes);
}

const ContentEntry* lookup_content(const EmbeddedContent& content, std::string_view request_path) {
  std::string_view raw = request_path;
  // Example: "/docs/" becomes "docs", key "/docs", and "/docs", "/docs.html", "/docs/index.html",
  // "/index.html" are tried in that order.
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::string path = percent_decode_lossy(raw);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  const std::string key = "/" + path;
  for (const std::string& candidate : {key, key + ".html", key + "/index.html"})
    if (const ContentEntry* e = find_key(content, candidate)) return e;
  return find_key(content, "/index.html");
}

std::string content_type_for(std::string_view key) {
  struct Type {
    const char* ext;
    const char* type;
  };
  static const Type types[] = {
      {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript"},            {".mjs", "text/javascript"},
      {".css", "text/css"},                  {".svg", "image/svg+xml"},
      {".json", "application/json"},         {".png", "image/png"},
      {".ico", "image/x-icon"},              {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
  };
  // Suffix match is case-sensitive, so "A.HTML" gets the octet-stream fallback.
  for (const auto& t : types)
    if (ends_with(key, t.ext)) return t.type;
  return "application/octet-stream";
}

std::optional<std::string> decompress_entry(const ContentEntry& entry) {
  // The output buffer is exactly raw_size bytes. Data that inflates to more fails in the decoder;
  // data that inflates to less fails the size comparison.
  std::string out(entry.raw_size, '\0');
  size_t decoded = out.size();
  if (BrotliDecoderDecompress(entry.size, entry.data, &decoded,
                              reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != entry.raw_size)
    return std::nullopt;
  return out;
}

}  // namespace tav
