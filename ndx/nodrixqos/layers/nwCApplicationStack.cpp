/*
 * Routes connection events to hooks that answer true by default and feeds received bytes to the
 * embedded dispatcher. To send, a layer fills the body from AllocateFrame and passes it to
 * SendFrame, which writes the header into the space kept before it.
 */
#include "ndx/nodrixqos/layers/nwCApplicationStack.h"

tvStatus nwCApplicationStack::Write(std::span<const uint8_t>) { return ST_NW_OK; }

bool nwCApplicationStack::OnConnectFailed() { return true; }

bool nwCApplicationStack::OnEvent(int32_t event, int32_t) {
  switch (event) {
    case kLayerEventConnectTimeout:
      return OnConnectTimeout();
    case kLayerEventSendQueueEmpty:
      return OnSendQueueEmpty();
    case kLayerEventIdleTimeout:
      return OnIdleTimeout();
    case kLayerEventReserved:
      return OnReservedEvent();
    default:
      return true;
  }
}

int32_t nwCApplicationStack::OnReceive(const uint8_t* data, int32_t length) {
  return dispatcher_.DispatchLoop(data, length);
}

void nwCApplicationStack::OnClosed() {
  dispatcher_.Stop();
  OnClosedHook();
}

bool nwCApplicationStack::OnConnectTimeout() { return true; }

bool nwCApplicationStack::OnSendQueueEmpty() { return true; }

bool nwCApplicationStack::OnIdleTimeout() { return true; }

bool nwCApplicationStack::OnReservedEvent() { return true; }

bool nwCApplicationStack::RegisterHandlers() { return true; }

uint8_t* nwCApplicationStack::AllocateFrame(uint32_t bodyLength) {
  // The empty parentheses zero the buffer, so padding goes out as zeros.
  auto* frame = new uint8_t[FrameSize(bodyLength)]();
  return frame + kFrameHeaderSize;
}

void nwCApplicationStack::FreeFrame(uint8_t* body) {
  // The allocation starts one header before body, and delete[] needs that address.
  if (body) delete[] (body - kFrameHeaderSize);
}

tvStatus nwCApplicationStack::SendFrame(uint32_t command, uint8_t* body, uint32_t bodyLength, uint16_t channel) {
  const uint32_t total = FrameSize(bodyLength);
  // Padding counts as body: 5 bytes give 14 + 5 = 19, rounded up to 24, and a field of 10.
  const uint32_t lengthField = total - kFrameHeaderSize;
  uint8_t* frame = body - kFrameHeaderSize;
  nwFrameHeader{channel, static_cast<uint16_t>(command), lengthField}.Write(frame);
  // The span points into the buffer freed next, so it must not be kept after this call.
  PassDown(std::span<const uint8_t>(frame, total));
  FreeFrame(body);
  return ST_NW_OK;
}
