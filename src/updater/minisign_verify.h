// Verification of minisign signatures (prehashed "ED" and legacy "Ed") with
// libsodium. Keys and signatures arrive as base64 texts of the minisign files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

// Strict standard base64 (canonical padding, no trailing bits). On failure
// returns nullopt with the decoder's text ("Invalid symbol 33, offset 4.",
// "Invalid input length: 5", "Invalid padding", "Invalid last symbol ...").
std::optional<std::string> decode_base64_strict(std::string_view text, std::string* error);

// Verifies `data` against the base64 signature file with the base64 public key
// file. When the trusted comment carries a "version:" field it must name
// `release_version`. Returns nullopt when the package passes, else the error text.
std::optional<std::string> verify_minisign(const std::vector<uint8_t>& data,
                                           std::string_view pubkey_base64,
                                           std::string_view signature_base64,
                                           std::string_view release_version);

}  // namespace tav
