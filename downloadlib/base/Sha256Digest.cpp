/*
 * Wraps an OpenSSL SHA-256 context that is always ready for input: the constructor starts it,
 * Update feeds it, and Finish renders the digest and restarts it, so Of and OfFile are one such
 * round over a string or over a file's blocks.
 */
#include "downloadlib/base/Sha256Digest.h"

#include <openssl/evp.h>

#include <vector>

#include "sys/File.h"

void Sha256Digest::ContextFree::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

Sha256Digest::Sha256Digest() : context_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr); }
Sha256Digest::Sha256Digest(Sha256Digest&&) noexcept = default;
Sha256Digest& Sha256Digest::operator=(Sha256Digest&&) noexcept = default;
Sha256Digest::~Sha256Digest() = default;

void Sha256Digest::Update(const void* data, size_t length) { EVP_DigestUpdate(context_.get(), data, length); }

std::string Sha256Digest::Finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_.get(), digest, &length);
  EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first, so the byte 0x0a becomes "0a" and the 32 digest bytes give 64 characters.
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string Sha256Digest::Of(std::string_view bytes) {
  Sha256Digest digest;
  digest.Update(bytes.data(), bytes.size());
  return digest.Finish();
}

std::string Sha256Digest::OfFile(const std::string& path) {
  sys::File file;
  if (file.open(path, sys::File::Mode::ReadOnly) != sys::FileError::Ok) return {};
  Sha256Digest digest;
  std::vector<unsigned char> block(1 << 20);
  for (;;) {
    size_t got = 0;
    // A read error discards the partial hash. Zero bytes read successfully mean the end, so an
    // empty file yields the digest of no bytes, not an empty string.
    if (file.read(block.data(), block.size(), &got) != sys::FileError::Ok) return {};
    if (got == 0) break;
    digest.Update(block.data(), got);
  }
  return digest.Finish();
}
