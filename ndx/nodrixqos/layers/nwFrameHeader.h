// The frame of the binary protocols (the engine, the agent relay): a 14-byte
// little-endian header (channel u16, command u16, six zero bytes, body length
// u32), then the body, zero-padded so that header and body fill a multiple of 8
// bytes; the length field counts the padded body. Every end that reads or
// writes a frame header does it here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sys/ByteOrder.h"

struct nwFrameHeader {
  static constexpr uint32_t kSize = 14;

  uint16_t channel = 0;
  uint16_t command = 0;
  uint32_t bodyLength = 0;  // the padded body that follows the header

  // The header at p (kSize bytes).
  static nwFrameHeader Read(const uint8_t* p) {
    nwFrameHeader h;
    h.channel = sys::getLittleEndian<uint16_t>(p);
    h.command = sys::getLittleEndian<uint16_t>(p + 2);
    h.bodyLength = sys::getLittleEndian<uint32_t>(p + 10);
    return h;
  }
  static nwFrameHeader Read(const char* p) { return Read(reinterpret_cast<const uint8_t*>(p)); }

  // Writes the header at p (kSize bytes; the six reserved bytes are zeroed).
  void Write(uint8_t* p) const {
    sys::putLittleEndian(p, channel);
    sys::putLittleEndian(p + 2, command);
    for (int i = 4; i < 10; ++i) p[i] = 0;
    sys::putLittleEndian(p + 10, bodyLength);
  }

  // Header and a body of n bytes, rounded up to a multiple of 8.
  static uint64_t FrameSize(uint64_t n) { return (kSize + n + 7) / 8 * 8; }

  // A whole frame around a body: header, body, zero padding.
  static std::string Frame(uint16_t channel, uint16_t command, std::string_view body) {
    const uint64_t total = FrameSize(body.size());
    std::string frame(total, '\0');
    const nwFrameHeader h{channel, command, static_cast<uint32_t>(total - kSize)};
    h.Write(reinterpret_cast<uint8_t*>(frame.data()));
    frame.replace(kSize, body.size(), body);
    return frame;
  }
};
