// Splits received bytes into framed messages for registered handlers, or hands
// them to one raw consumer.
//
// A frame is a 14-byte little-endian header (channel u16, command u16, six zero
// bytes, body length u32) followed by the body, zero-padded so that header and
// body fill a multiple of 8 bytes; the length field counts the padded body.
// Framed handlers are matched by channel and command and see one whole body; a
// raw handler (registering one switches the dispatcher to raw mode) sees
// everything and says how much it consumed. Bytes that do not yet make a whole
// frame stay with the caller for the next delivery. A frame no handler wants is
// an error (-1), and the connection closes.
//
// Every protocol layer embeds one; a connection without layers may create one
// (class id 8198). Worker thread.
#pragma once

#include <cstdint>
#include <vector>

#include "ndx/nodrixqos/core/tvIUnknown.h"
#include "ndx/nodrixqos/layers/nwFrameHeader.h"
#include "ndx/nodrixqos/layers/nwIStreamDispatcher.h"

class nwCStreamDispatcher : public tvCObject<nwIStreamDispatcher> {
 public:
  static constexpr int32_t kHeaderSize = nwFrameHeader::kSize;

  nwCStreamDispatcher() = default;
  nwCStreamDispatcher(const nwCStreamDispatcher&) = delete;
  nwCStreamDispatcher& operator=(const nwCStreamDispatcher&) = delete;

  // slot 4: appends a framed handler for (channel, command); ST_NW_OK.
  tvStatus RegisterFramed(uint16_t channel, uint32_t command, nwFramedHandler handler, void* userData) override;
  // slot 5: runs the dispatch loop over the bytes; *consumed gets its result
  // (bytes consumed, or negative for an error); ST_NW_OK.
  tvStatus Dispatch(const uint8_t* data, int32_t length, int32_t* consumed) override;

  // Appends the raw handler and switches to raw mode.
  void RegisterRaw(nwRawHandler handler, void* userData);
  // Hands out frames (or raw bytes) until the bytes run out, a frame is
  // incomplete or the dispatcher is stopped. Returns the bytes consumed, or the
  // negative result of a step that failed.
  int32_t DispatchLoop(const uint8_t* data, int32_t length);
  // One frame (or one raw call): bytes consumed, 0 to wait for more, negative
  // for an error.
  int32_t DispatchOne(const uint8_t* data, int32_t length);

  // Stops delivery for good: the connection closed.
  void Stop() { stopped_ = true; }
  bool IsStopped() const { return stopped_; }
  bool IsRawMode() const { return rawMode_; }
  // The last frame header read.
  const uint8_t* Header() const { return header_; }

 private:
  struct Handler {
    bool framed;
    uint16_t channel;
    uint32_t command;
    nwFramedHandler onFrame;
    nwRawHandler onBytes;
    void* userData;
  };

  uint8_t header_[kHeaderSize] = {};
  std::vector<Handler> handlers_;
  bool rawMode_ = false;
  bool stopped_ = false;
};
