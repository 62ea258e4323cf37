// Test content that shows a lost, doubled or misplaced piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace testsupport {

// Bytes that repeat nowhere near a read's or a record's size (a xorshift
// sequence from seed), so a piece out of place changes the comparison. Another
// seed gives another file.
inline std::string patternBytes(size_t size, uint32_t seed = 2463534242u) {
  std::string bytes(size, '\0');
  uint32_t x = seed;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

}  // namespace testsupport
