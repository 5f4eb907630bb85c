/*
 * Checks a downloaded package against a minisign signature using libsodium. The public key and the
 * signature each arrive as base64 of a whole minisign file. Each is strictly decoded, required to
 * be UTF-8, split into lines and cut into fixed-size binary fields. The key ids must match before
 * the package is verified: it is hashed with BLAKE2b first for "ED", and signed raw for "Ed". Then
 * the global signature binds the trusted comment to the package signature, and a "version:" field
 * in that comment is compared with the announced release.
 */
#include "updater/minisign_verify.h"

#include <sodium.h>

#include <array>
#include <cstring>

#include "updater/semver.h"

namespace tav {
namespace {

// These error texts are returned word for word to callers, so each failure path reports the same
// wording.
constexpr const char* kInvalidEncoding = "Invalid encoding in minisign data";
constexpr const char* kUnexpectedAlgorithm = "Unexpected signature algorithm";
constexpr const char* kUnexpectedKeyId =
    "The signature was created with a different key than the one provided";
constexpr const char* kVerificationFailed = "The signature verification failed";

// Returns the standard base64 value 0..63, or -1 for any other byte, including '=' and the
// URL-safe '-' and '_'. decode_base64_strict relies on the -1 to reject symbols.
int b64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Lead bytes C2..DF, E0..EF and F0..F4 take one, two or three continuation bytes of the form
// 10xxxxxx. Leads C0, C1 and F5..FF fail at once, which also rules out overlong two-byte forms.
// Overlong three- and four-byte forms, surrogates D800..DFFF and code points above 10FFFF are
// refused. Example: E2 82 AC builds cp 0x20AC and is accepted.
bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = p[i];
    size_t extra;
    unsigned cp;
    if (c < 0x80) { ++i; continue; }
    if (c >= 0xC2 && c <= 0xDF) { extra = 1; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { extra = 2; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { extra = 3; cp = c & 0x07; }
    else return false;
    // i + extra is the index of the last continuation byte, so a sequence cut short by the end of
    // the text fails here.
    if (i + extra >= n) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += extra + 1;
  }
  return true;
}

// Used when the decoded key or signature is not UTF-8, meaning the base64 did not hold a minisign
// file's text.
std::string not_text_error(std::string_view b64) {
  return "The signature " + std::string(b64) +
         " could not be decoded, please check if it is a valid base64 string. The signature "
         "must be the contents of the `.sig` file produced at build time, as a base64 string.";
}

// Base64 inside the minisign files: any fault is an encoding fault.
Result<std::string> inner_base64(std::string_view line) { return decode_base64_strict(line); }

// Splits on '\n' and drops one trailing '\r' per line, so CRLF files parse the same. A final
// newline adds no empty line: "a\nb\n" gives {"a","b"}. The views point into text, which must
// outlive them.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = nl == std::string_view::npos ? text.substr(start) : text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

// Trims only spaces and tabs. The base64 lines go through it; the trusted comment line does not.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The 2-byte algorithm tag is checked and dropped, leaving the 8-byte key id and the 32-byte
// Ed25519 key.
struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// algorithm is "Ed" (sig is over the raw data) or "ED" (sig is over a BLAKE2b digest). global_sig
// covers sig followed by trusted_comment.
struct Signature {
  std::string algorithm;
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> sig{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_sig{};
};

Status parse_public_key(std::string_view text, PublicKey& pk) {
  auto lines = split_lines(text);
  if (lines.size() < 2) return Err(std::string(kInvalidEncoding));
  auto bin = inner_base64(trim(lines[1]));
  if (!bin || bin->size() != 42) return Err(std::string(kInvalidEncoding));
  if (bin->compare(0, 2, "Ed") != 0) return Err(std::string(kUnexpectedAlgorithm));
  std::memcpy(pk.key_id.data(), bin->data() + 2, 8);
  std::memcpy(pk.key.data(), bin->data() + 10, 32);
  return {};
}

// Expects four lines: the untrusted comment, base64 of 74 bytes (tag 2 + key id 8 + signature 64),
// "trusted comment: " plus text, and base64 of the 64-byte global signature. Sizes are checked
// before the tag, so malformed files report encoding errors first.
Status parse_signature(std::string_view text, Signature& s) {
  auto lines = split_lines(text);
  if (lines.size() < 4) return Err(std::string(kInvalidEncoding));
  auto bin1 = inner_base64(trim(lines[1]));
  if (!bin1 || bin1->size() != 74) return Err(std::string(kInvalidEncoding));
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines[2].substr(0, kTrusted.size()) != kTrusted) return Err(std::string(kInvalidEncoding));
  auto bin2 = inner_base64(trim(lines[3]));
  if (!bin2 || bin2->size() != 64) return Err(std::string(kInvalidEncoding));
  s.algorithm = bin1->substr(0, 2);
  if (s.algorithm != "Ed" && s.algorithm != "ED") return Err(std::string(kUnexpectedAlgorithm));
  std::memcpy(s.key_id.data(), bin1->data() + 2, 8);
  std::memcpy(s.sig.data(), bin1->data() + 10, 64);
  // The comment keeps its exact bytes, trailing spaces included, because the global signature is
  // checked over them.
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(s.global_sig.data(), bin2->data(), 64);
  return {};
}

// Walks the tab-separated fields, and only the first field starting with "version:" decides.
// Leading 'v's are stripped from both versions. When both parse they are compared as semver, so
// "v1.2.0" matches "1.2.0"; otherwise the raw texts must be identical. A comment with no version
// field passes.
Status check_signed_version(const std::string& trusted_comment, std::string_view release_version) {
  size_t start = 0;
  for (;;) {
    size_t tab = trusted_comment.find('\t', start);
    std::string_view field = std::string_view(trusted_comment)
                                 .substr(start, tab == std::string::npos ? std::string::npos : tab - start);
    constexpr std::string_view kVersion = "version:";
    if (field.substr(0, kVersion.size()) == kVersion) {
      std::string_view signed_version = field.substr(kVersion.size());
      auto a = parse_semver(strip_leading_v(signed_version));
      auto b = parse_semver(strip_leading_v(release_version));
      bool same = (a && b) ? compare_semver(*a, *b) == 0 : signed_version == release_version;
      if (same) return {};
      return Err("The update was signed for version " + std::string(signed_version) +
                 " but the update endpoint announced version " + std::string(release_version) +
                 ". The endpoint response may have been tampered with to force installing a "
                 "different release.");
    }
    if (tab == std::string::npos) return {};
    start = tab + 1;
  }
}

}  // namespace

// Validates before decoding, so errors can name the offending byte. The first '=' ends the
// symbols, and everything after it must also be '='. Lengths: 4n symbols need no padding, 4n+2
// need two '=', 4n+3 need one, and 4n+1 is impossible. Example: "QQ==" has 2 symbols and 2 pads;
// 'Q' is 16 and 16 & 0x0F is 0, so it decodes to "A". "QR==" fails as an invalid last symbol.
Result<std::string> decode_base64_strict(std::string_view text) {
  auto fail = [](std::string msg) { return Err(std::move(msg)); };
  // Symbols first: a byte outside the alphabet, or a symbol after padding.
  size_t symbols = text.size();
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '=') {
      symbols = i;
      for (size_t k = i; k < text.size(); ++k) {
        unsigned char p = static_cast<unsigned char>(text[k]);
        if (p != '=') {
          if (b64_value(p) < 0) return fail("Invalid symbol " + std::to_string(p) + ", offset " + std::to_string(k) + ".");
          // A valid symbol after padding is reported as '=' (code 61) at the offset of the first
          // padding byte.
          return fail("Invalid symbol 61, offset " + std::to_string(i) + ".");
        }
      }
      break;
    }
    if (b64_value(c) < 0)
      return fail("Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(i) + ".");
  }
  size_t pads = text.size() - symbols;
  if (symbols % 4 == 1) return fail("Invalid input length: " + std::to_string(symbols));
  size_t need = (4 - symbols % 4) % 4;
  if (pads != need) return fail("Invalid padding");
  // Unused low bits of the last symbol must be zero.
  if (symbols % 4 != 0) {
    size_t last = symbols - 1;
    int v = b64_value(static_cast<unsigned char>(text[last]));
    // With 2 symbols in the last group, the last symbol carries 4 unused bits; with 3 symbols, it
    // carries 2.
    int mask = symbols % 4 == 2 ? 0x0F : 0x03;
    if (v & mask)
      return fail("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[last])) +
                  ", offset " + std::to_string(last) + ".");
  }
  if (sodium_init() < 0) return fail("libsodium could not be initialised");
  // The buffer has room for every full group plus one partial group. libsodium sets len to the
  // bytes actually written and consumes the '=' padding itself.
  std::string out(symbols / 4 * 3 + 3, '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return fail("Invalid padding");
  out.resize(len);
  return out;
}

Status verify_minisign(const std::vector<uint8_t>& data, std::string_view pubkey_base64,
                       std::string_view signature_base64, std::string_view release_version) {
  // libsodium must be initialised before the hashing and signing calls, and calling it again is
  // allowed.
  if (sodium_init() < 0) return Err("libsodium could not be initialised");
  Result<std::string> pk_text = decode_base64_strict(pubkey_base64);
  if (!pk_text) return Err(pk_text.error());
  if (!valid_utf8(*pk_text)) return Err(not_text_error(pubkey_base64));
  PublicKey pk;
  if (Status read = parse_public_key(*pk_text, pk); !read) return read;

  Result<std::string> sig_text = decode_base64_strict(signature_base64);
  if (!sig_text) return Err(sig_text.error());
  if (!valid_utf8(*sig_text)) return Err(not_text_error(signature_base64));
  Signature sig;
  if (Status read = parse_signature(*sig_text, sig); !read) return read;

  // The key ids are compared before any cryptography, so a wrong key gets its own clear error.
  if (sig.key_id != pk.key_id) return Err(std::string(kUnexpectedKeyId));

  int rc;
  // The prehash is unkeyed BLAKE2b with the 64-byte output (crypto_generichash_BYTES_MAX), and the
  // Ed25519 signature is over that digest.
  if (sig.algorithm == "ED") {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(sig.sig.data(), digest.data(), digest.size(), pk.key.data());
  } else {
    rc = crypto_sign_verify_detached(sig.sig.data(), data.data(), data.size(), pk.key.data());
  }
  if (rc != 0) return Err(std::string(kVerificationFailed));

  // The global signature covers the 64 signature bytes followed by the trusted comment. The
  // comment, including its version field, therefore cannot change without invalidating the
  // signature.
  std::string global(reinterpret_cast<const char*>(sig.sig.data()), sig.sig.size());
  global += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_sig.data(),
                                  reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), pk.key.data()) != 0)
    return Err(std::string(kVerificationFailed));

  // The version check runs only after the trusted comment has been authenticated.
  return check_signed_version(sig.trusted_comment, release_version);
}

}  // namespace tav
