/*
 * Computes MD4 over a message fed in pieces of any size. Update runs Transform on each full
 * 64-byte block and keeps the remainder in buffer_, whose fill level is not stored but derived
 * from bitCount_. Finish sends the padding and length through Update as well, so the last block
 * takes the same path as the others.
 */
#include "downloadlib/update/ctCMD4.h"

#include <cstring>

#include "sys/ByteOrder.h"

namespace {

// n must stay within 1 to 31, since shifting a 32-bit value by 32 is undefined.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }

// Assembled byte by byte, so the block may sit at any address and the host's byte order does not
// matter; Update passes the caller's memory straight to Transform.
inline uint32_t loadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

inline void storeLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

ctCMD4::ctCMD4() { Initialize(); }

ctCMD4::~ctCMD4() = default;

void ctCMD4::Initialize() {
  state_[0] = 0x67452301;
  state_[1] = 0xEFCDAB89;
  state_[2] = 0x98BADCFE;
  state_[3] = 0x10325476;
  bitCount_ = 0;
  std::memset(buffer_, 0, sizeof buffer_);
}

void ctCMD4::Update(const void* data, size_t length) {
  if (length == 0) return;
  const uint8_t* in = static_cast<const uint8_t*>(data);
  // Must be read before bitCount_ grows, because it is the number of bytes left over from earlier
  // calls.
  size_t used = static_cast<size_t>((bitCount_ >> 3) & 63);
  bitCount_ += static_cast<uint64_t>(length) << 3;
  if (used > 0) {
    // Tops up the partial block first. With 60 bytes held and 10 arriving, 4 complete the block
    // and the other 6 end up at the start of buffer_.
    size_t take = 64 - used < length ? 64 - used : length;
    std::memcpy(buffer_ + used, in, take);
    in += take;
    length -= take;
    if (used + take < 64) return;
    Transform(buffer_);
  }
  while (length >= 64) {
    Transform(in);
    in += 64;
    length -= 64;
  }
  if (length > 0) std::memcpy(buffer_, in, length);
}

void ctCMD4::Finish(uint8_t out[kDigestSize]) {
  uint8_t lengthBytes[8];
  // Saved before padding, because Update counts the padding bytes too and the digest needs the
  // length of the message alone.
  const uint64_t bits = bitCount_;
  sys::putLittleEndian(lengthBytes, bits);
  // One 0x80 byte, then zeros up to 56 bytes modulo 64, then the bit length.
  static const uint8_t padding[64] = {0x80};
  size_t used = static_cast<size_t>((bits >> 3) & 63);
  // With 3 bytes held, 53 are added to reach 56; with 60 held, 60 are added, running into one more
  // block. The amount lies between 1 and 64, so the table suffices.
  Update(padding, used < 56 ? 56 - used : 120 - used);
  Update(lengthBytes, 8);
  for (int i = 0; i < 4; ++i) storeLe32(out + 4 * i, state_[i]);
  Initialize();
}

void ctCMD4::Transform(const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = loadLe32(block + 4 * i);
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];

  static const int r1[4] = {3, 7, 11, 19};
  for (int i = 0; i < 16; i += 4) {
    // Each step feeds its new value into the next, so the order a, d, c, b cannot be changed.
    a = rotl(a + F(b, c, d) + x[i], r1[0]);
    d = rotl(d + F(a, b, c) + x[i + 1], r1[1]);
    c = rotl(c + F(d, a, b) + x[i + 2], r1[2]);
    b = rotl(b + F(c, d, a) + x[i + 3], r1[3]);
  }
  static const int r2[4] = {3, 5, 9, 13};
  for (int i = 0; i < 4; ++i) {
    a = rotl(a + G(b, c, d) + x[i] + 0x5A827999, r2[0]);
    d = rotl(d + G(a, b, c) + x[i + 4] + 0x5A827999, r2[1]);
    c = rotl(c + G(d, a, b) + x[i + 8] + 0x5A827999, r2[2]);
    b = rotl(b + G(c, d, a) + x[i + 12] + 0x5A827999, r2[3]);
  }
  static const int r3[4] = {3, 9, 11, 15};
  static const int order[4] = {0, 2, 1, 3};
  // Visits the words as 0, 8, 4, 12, then 2, 10, 6, 14, and likewise from 1 and 3.
  for (int k : order) {
    a = rotl(a + H(b, c, d) + x[k] + 0x6ED9EBA1, r3[0]);
    d = rotl(d + H(a, b, c) + x[k + 8] + 0x6ED9EBA1, r3[1]);
    c = rotl(c + H(d, a, b) + x[k + 4] + 0x6ED9EBA1, r3[2]);
    b = rotl(b + H(c, d, a) + x[k + 12] + 0x6ED9EBA1, r3[3]);
  }
  // Added to the previous state, not stored over it, which chains every block to those before; the
  // sums wrap modulo 2^32.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}
