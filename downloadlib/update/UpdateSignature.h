// The signature that makes an engine update archive installable: Ed25519 over
// the archive's bytes, checked against the public key of the update-public-key
// setting. The MD4 hash lists only guard against damage in transit; an archive
// carries a program the library starts, so it is unpacked only when its
// signature verifies. Keys and signatures travel as standard base64 text.
//
// Any thread; no state.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline constexpr size_t kUpdatePublicKeySize = 32;
inline constexpr size_t kUpdateSignatureSize = 64;

// Standard base64 with "=" padding; decoding refuses anything else (other
// characters, missing padding, bits after the padding). Spaces and line breaks
// around the text are ignored.
std::string Base64Encode(std::span<const uint8_t> bytes);
std::optional<std::vector<uint8_t>> Base64Decode(std::string_view text);

// True only when publicKeyBase64 decodes to a 32-byte key, signatureBase64 to a
// 64-byte signature, and the signature verifies over data. An empty key or an
// empty signature is a failure.
bool UpdateSignatureValid(std::span<const uint8_t> data, std::string_view signatureBase64,
                          std::string_view publicKeyBase64);
