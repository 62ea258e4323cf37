// The MD4 message digest of RFC 1320, used for the chunked hash lists that guard
// engine update archives.
//
// Initialise, feed any number of Update calls, then Finish to get the 16-byte
// digest; Finish leaves the object initialised again for a new message. One object
// per thread.
#pragma once

#include <cstddef>
#include <cstdint>

class ctCMD4 {
 public:
  static constexpr size_t kDigestSize = 16;

  ctCMD4();
  virtual ~ctCMD4();

  // Starts a new message.
  void Initialize();
  // Adds length bytes of the message.
  void Update(const void* data, size_t length);
  // Pads the message, writes its digest into out (16 bytes) and starts a new message.
  void Finish(uint8_t out[kDigestSize]);

 private:
  void Transform(const uint8_t block[64]);

  uint32_t state_[4];
  uint64_t bitCount_;
  uint8_t buffer_[64];
};
