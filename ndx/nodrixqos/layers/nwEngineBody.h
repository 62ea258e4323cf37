// The field reader and writer of the local engine protocol's bodies, shared by
// the client layer (nwCCDNLocalClientLayer) and the engine-side codec
// (nwEngineProtocol), so that both ends read and write every field alike: all
// integers little-endian, fixed-size text fields NUL-terminated inside their
// field, and a reader that never looks past the end of the body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace nwengine {

// Body sizes both ends agree on.
inline constexpr uint32_t kMaxEntryUrl = UINT16_MAX;  // the URL length of command 20 has 16 bits
inline constexpr uint32_t kProgressHeaderSize = 64;
inline constexpr uint32_t kProgressItemSize = 65;
inline constexpr uint32_t kTrailerSize = 16;

inline size_t urlLength(const char* url) { return url ? std::strlen(url) : 0; }

// Writes fields in order from the start of a zero-filled body.
class BodyWriter {
 public:
  explicit BodyWriter(uint8_t* body) : at_(body) {}
  void u8(uint8_t v) { *at_++ = v; }
  void u16(uint16_t v) { le(v, 2); }
  void u32(uint32_t v) { le(v, 4); }
  void i64(int64_t v) { le(static_cast<uint64_t>(v), 8); }
  void skip(size_t n) { at_ += n; }
  // A text in a zero-filled field of the given size, cut so that its
  // terminator stays inside the field.
  void text(const char* field, size_t size) {
    const size_t n = field ? strnlen(field, size - 1) : 0;
    if (n > 0) std::memcpy(at_, field, n);
    at_ += size;
  }
  void bytes(const char* data, size_t n) {
    if (n > 0) std::memcpy(at_, data, n);
    at_ += n;
  }

 private:
  void le(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) *at_++ = static_cast<uint8_t>(v >> (8 * i));
  }
  uint8_t* at_;
};

// Reads fields in order from a received body, never past its end. A fixed
// field the body does not hold fails the reader; a NUL-terminated text ends at
// its terminator or, when the sender left it open, at the body's end.
class BodyReader {
 public:
  BodyReader(const uint8_t* body, uint32_t length) : body_(body), length_(length) {}
  bool ok() const { return ok_; }
  uint32_t left() const { return length_ - at_; }
  uint8_t u8() { return static_cast<uint8_t>(le(1)); }
  uint16_t u16() { return static_cast<uint16_t>(le(2)); }
  uint32_t u32() { return static_cast<uint32_t>(le(4)); }
  int64_t i64() { return static_cast<int64_t>(le(8)); }
  void bytes(void* out, uint32_t n) {
    if (!take(n)) return;
    std::memcpy(out, body_ + at_ - n, n);
  }
  // A fixed-size text field; the copy is always terminated inside it.
  void field(char* out, uint32_t n) {
    bytes(out, n);
    out[n - 1] = '\0';
  }
  // Bytes that follow the last text: what the body holds of them, the rest zero.
  void trailer(void* out, uint32_t n) {
    const uint32_t have = left() < n ? left() : n;
    std::memcpy(out, body_ + at_, have);
    std::memset(static_cast<uint8_t*>(out) + have, 0, n - have);
    at_ += have;
  }
  // A NUL-terminated text in place; an unterminated one is copied into scratch
  // so that it ends at the body's end.
  const char* text(std::string& scratch) {
    const uint8_t* start = body_ + at_;
    const void* nul = std::memchr(start, 0, left());
    if (nul) {
      at_ += static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - start) + 1;
      return reinterpret_cast<const char*>(start);
    }
    scratch.assign(reinterpret_cast<const char*>(start), left());
    at_ = length_;
    return scratch.c_str();
  }

 private:
  bool take(uint32_t n) {
    if (!ok_ || left() < n) {
      ok_ = false;
      return false;
    }
    at_ += n;
    return true;
  }
  uint64_t le(uint32_t n) {
    if (!take(n)) return 0;
    uint64_t v = 0;
    for (uint32_t i = n; i > 0; --i) v = (v << 8) | body_[at_ - n + i - 1];
    return v;
  }
  const uint8_t* body_;
  uint32_t length_;
  uint32_t at_ = 0;
  bool ok_ = true;
};

}  // namespace nwengine
