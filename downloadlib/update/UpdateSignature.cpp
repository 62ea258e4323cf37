/*
 * Converts between bytes and base64 text and verifies Ed25519 signatures with OpenSSL.
 * UpdateSignatureValid decodes the key and the signature through Base64Decode and checks both
 * lengths before OpenSSL sees them. The decoder accepts one spelling per byte sequence, apart from
 * surrounding whitespace, so it is the strict inverse of Base64Encode.
 */
#include "downloadlib/update/UpdateSignature.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "sys/Text.h"

namespace {

// A character's position is its six-bit value; valueOf must stay the exact inverse of this order.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int valueOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}


}  // namespace

std::string Base64Encode(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    // Three bytes fill 24 bits from the top, and missing ones stay zero. The single byte 0x4D
    // gives 0x4D0000, so indexes 19 and 16, written as "TQ==".
    uint32_t group = static_cast<uint32_t>(bytes[i]) << 16;
    if (n > 1) group |= static_cast<uint32_t>(bytes[i + 1]) << 8;
    if (n > 2) group |= bytes[i + 2];
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += n > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    out += n > 2 ? kAlphabet[group & 63] : '=';
  }
  return out;
}

std::optional<std::vector<uint8_t>> Base64Decode(std::string_view text) {
  text = sys::trimmed(text);
  // Empty text passes this test and decodes to an empty vector, not to nullopt; callers that need
  // content must check the size, as UpdateSignatureValid does.
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int padding = 0;
    uint32_t group = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      int v = 0;
      // Padding counts only as the third or fourth character of the last group. Anywhere else "="
      // reaches valueOf, which refuses it.
      if (c == '=' && last && k >= 2) {
        ++padding;
      } else {
        // Nothing but padding may follow padding.
        if (padding != 0) return std::nullopt;
        v = valueOf(c);
        if (v < 0) return std::nullopt;
      }
      group = (group << 6) | static_cast<uint32_t>(v);
    }
    // Padding leaves bits that a canonical encoder sets to zero.
    if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0)) return std::nullopt;
    // "TQ==" leaves 0x4D0000 and yields the one byte 0x4D, while "TR==" leaves 0x4D1000 and was
    // refused above for its stray bits.
    out.push_back(static_cast<uint8_t>(group >> 16));
    if (padding < 2) out.push_back(static_cast<uint8_t>(group >> 8));
    if (padding < 1) out.push_back(static_cast<uint8_t>(group));
  }
  return out;
}

bool UpdateSignatureValid(std::span<const uint8_t> data, std::string_view signatureBase64,
                          std::string_view publicKeyBase64) {
  const std::optional<std::vector<uint8_t>> key = Base64Decode(publicKeyBase64);
  const std::optional<std::vector<uint8_t>> signature = Base64Decode(signatureBase64);
  if (!key || key->size() != kUpdatePublicKeySize || !signature || signature->size() != kUpdateSignatureSize) {
    return false;
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size()), &EVP_PKEY_free);
  // Either allocation may give null, which the test below turns into a refusal. The verify calls
  // are compared with 1 because OpenSSL reports errors with other values, negative ones included.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Ed25519 signs the message in one pass: no streaming update.
  const bool valid = pkey && context &&
                     EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
                     EVP_DigestVerify(context.get(), signature->data(), signature->size(), data.data(),
                                      data.size()) == 1;
  // A refused signature leaves OpenSSL's error queue of this thread as it was.
  ERR_clear_error();
  return valid;
}
