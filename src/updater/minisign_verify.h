// Verification of minisign signatures (prehashed "ED" and legacy "Ed") with
// libsodium. Keys and signatures arrive as base64 texts of the minisign files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tav {

// Strict standard base64 (canonical padding, no trailing bits). Fails with
// the decoder's text ("Invalid symbol 33, offset 4.",
// "Invalid input length: 5", "Invalid padding", "Invalid last symbol ...").
Result<std::string> decode_base64_strict(std::string_view text);

// Verifies `data` against the base64 signature file with the base64 public key
// file. When the trusted comment carries a "version:" field it must name
// `release_version`. Fails with the error text when the package does not pass.
Status verify_minisign(const std::vector<uint8_t>& data, std::string_view pubkey_base64,
                       std::string_view signature_base64, std::string_view release_version);

}  // namespace tav
