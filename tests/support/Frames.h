// The relay and engine protocols' frames, as a peer writes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace testsupport {

// A frame: the 14-byte header (channel, command, six zero bytes, the length of
// what follows it), the body, and zero padding to a multiple of 8.
inline std::string frame(uint16_t channel, uint16_t command, const std::string& body) {
  std::string f(14, '\0');
  f[0] = static_cast<char>(channel);
  f[1] = static_cast<char>(channel >> 8);
  f[2] = static_cast<char>(command);
  f[3] = static_cast<char>(command >> 8);
  const size_t total = (14 + body.size() + 7) / 8 * 8;
  const uint32_t length = static_cast<uint32_t>(total - 14);
  for (int i = 0; i < 4; ++i) f[10 + i] = static_cast<char>(length >> (8 * i));
  f += body;
  f.resize(total, '\0');
  return f;
}

}  // namespace testsupport
