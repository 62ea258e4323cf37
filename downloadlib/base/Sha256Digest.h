// SHA-256 as the publisher's SHA256SUMS lists it: lower-case hexadecimal, of
// bytes given in order or of a whole file read a block at a time.
//
// One object per user, any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

class Sha256Digest {
 public:
  Sha256Digest();
  Sha256Digest(Sha256Digest&&) noexcept;
  Sha256Digest& operator=(Sha256Digest&&) noexcept;
  ~Sha256Digest();

  // Adds the bytes that follow those given so far.
  void Update(const void* data, size_t length);
  // The digest of every byte given since the start (or the last Finish), in
  // hexadecimal; the object starts over.
  std::string Finish();

  static std::string Of(std::string_view bytes);
  // Empty when the file cannot be read to its end.
  static std::string OfFile(const std::string& path);

 private:
  struct ContextFree {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, ContextFree> context_;
};
