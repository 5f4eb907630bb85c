// The minisign readers: the strict base64 decoder, and the public-key and
// signature files with the trusted comment's version check. The input is
// the public-key file, the signature file, the signed bytes and the
// announced version, separated by NUL bytes; the target base64-encodes the
// two files as the update manifest and the configuration carry them.
// Properties: what the strict decoder accepts encodes back to the same
// text, and a package that verifies stops verifying when one byte changes.
#include <sodium.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "updater/minisign_verify.h"

namespace {

std::string b64(std::string_view s) {
  std::string out(sodium_base64_ENCODED_LEN(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

std::vector<std::string_view> split_nul(std::string_view s, std::size_t parts) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < parts) {
    std::size_t nul = s.find('\0');
    if (nul == std::string_view::npos) break;
    out.push_back(s.substr(0, nul));
    s.remove_prefix(nul + 1);
  }
  out.push_back(s);
  while (out.size() < parts) out.emplace_back();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return sodium_init() < 0 ? 1 : 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  if (tav::Result<std::string> bytes = tav::decode_base64_strict(input)) {
    FUZZ_CHECK(b64(*bytes) == input);
  } else {
    FUZZ_CHECK(!bytes.error().empty());
  }

  std::vector<std::string_view> parts = split_nul(input, 4);
  std::string pub = b64(parts[0]), sig = b64(parts[1]);
  std::vector<uint8_t> package(parts[2].begin(), parts[2].end());
  std::string_view version = parts[3];
  tav::Status verified = tav::verify_minisign(package, pub, sig, version);
  if (!verified) {
    FUZZ_CHECK(!verified.error().empty());
  } else {
    // Verified: the signature binds every byte (the first, last and middle one).
    for (std::size_t at : {std::size_t{0}, package.size() / 2, package.size() - 1}) {
      if (package.empty()) break;
      std::vector<uint8_t> changed = package;
      changed[at] ^= 0x01;
      FUZZ_CHECK(!tav::verify_minisign(changed, pub, sig, version).ok());
    }
  }
  // The files as they are (already base64 or not): the outer decoder's errors.
  (void)tav::verify_minisign(package, parts[0], parts[1], version);
  return 0;
}
