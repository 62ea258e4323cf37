// The relay and engine protocols' frames, as a peer writes them.
#pragma once

#include <cstdint>
#include <string>

#include "ndx/nodrixqos/layers/nwFrameHeader.h"

namespace testsupport {

// A frame: the 14-byte header (channel, command, six zero bytes, the length of
// what follows it), the body, and zero padding to a multiple of 8.
inline std::string frame(uint16_t channel, uint16_t command, const std::string& body) {
  return nwFrameHeader::Frame(channel, command, body);
}

}  // namespace testsupport
