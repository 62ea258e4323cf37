/*
 * Cuts a received byte stream into pieces for registered handlers, either as frames with a
 * fixed-size header or, once a raw handler is registered, as plain bytes. The loop repeats single
 * dispatches until the input is used up, more bytes are needed, an error occurs or the dispatcher
 * is stopped. The count reported tells the caller how much to discard.
 */
#include "ndx/nodrixqos/layers/nwCStreamDispatcher.h"

#include <cstring>

#include "ndx/nodrixqos/layers/nwFrameHeader.h"

tvStatus nwCStreamDispatcher::RegisterFramed(uint16_t channel, uint32_t command, nwFramedHandler handler,
                                             void* userData) {
  handlers_.push_back({true, channel, command, handler, nullptr, userData});
  return ST_NW_OK;
}

void nwCStreamDispatcher::RegisterRaw(nwRawHandler handler, void* userData) {
  handlers_.push_back({false, 0, 0, nullptr, handler, userData});
  rawMode_ = true;
}

tvStatus nwCStreamDispatcher::Dispatch(const uint8_t* data, int32_t length, int32_t* consumed) {
  const int32_t result = DispatchLoop(data, length);
  if (consumed) *consumed = result;
  return ST_NW_OK;
}

int32_t nwCStreamDispatcher::DispatchLoop(const uint8_t* data, int32_t length) {
  int32_t consumed = 0;
  while (consumed < length && !stopped_) {
    const int32_t n = DispatchOne(data + consumed, length - consumed);
    // Zero means the rest is incomplete and must be offered again with more data; a negative
    // result replaces the count reached so far.
    if (n == 0) break;
    if (n < 0) return n;
    consumed += n;
  }
  return consumed;
}

int32_t nwCStreamDispatcher::DispatchOne(const uint8_t* data, int32_t length) {
  if (length <= 0) return 0;
  if (rawMode_) {
    // By index and by copy: a handler may register another one while it runs.
    for (size_t i = 0; i < handlers_.size(); ++i) {
      const Handler h = handlers_[i];
      // The first raw handler takes the bytes; later ones are not reached.
      if (h.framed) continue;
      const int32_t n = h.onBytes(data, length, h.userData);
      // A handler cannot consume bytes it was not given.
      return n > length ? -1 : n;
    }
    return -1;
  }

  if (length < kHeaderSize) return 0;
  std::memcpy(header_, data, kHeaderSize);
  const nwFrameHeader header = nwFrameHeader::Read(header_);
  const uint32_t bodyLength = header.bodyLength;
  // The length is at least kHeaderSize here, so the subtraction cannot go negative, whereas adding
  // to an untested bodyLength could wrap.
  if (bodyLength > static_cast<uint32_t>(length - kHeaderSize)) return 0;
  const uint16_t channel = header.channel;
  const uint16_t command = header.command;
  for (size_t i = 0; i < handlers_.size(); ++i) {
    const Handler h = handlers_[i];
    if (h.framed && h.channel == channel && h.command == command) {
      h.onFrame(data + kHeaderSize, bodyLength, h.userData);
      return kHeaderSize + static_cast<int32_t>(bodyLength);
    }
  }
  return -1;
}
