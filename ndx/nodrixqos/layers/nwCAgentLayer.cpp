/*
 * Sends report batches down as frames and turns the relay's answers and the connection's events
 * into listener calls. The constructor registers the result handler with the inherited dispatcher.
 * The listener and cookie stored by SetListener are shared by that handler and the event hooks.
 */
#include "ndx/nodrixqos/layers/nwCAgentLayer.h"

#include <cstdint>
#include <cstring>

#include "sys/ByteOrder.h"

namespace {

// The largest batch whose frame length still fits the header's 32-bit field.
constexpr uint32_t kMaxRecords = (UINT32_MAX - 64u) / kAgentRecordSize;

}  // namespace

// During construction the virtual call reaches this class's version, even for a derived object.
nwCAgentLayer::nwCAgentLayer() { RegisterHandlers(); }

bool nwCAgentLayer::RegisterHandlers() {
  dispatcher_.RegisterFramed(kChannel, kCommandResult, &nwCAgentLayer::OnResultFrame, this);
  return true;
}

tvStatus nwCAgentLayer::SetListener(nwIAgentListener* listener, uint32_t cookie) {
  listener_ = listener;
  cookie_ = cookie;
  return ST_NW_OK;
}

tvStatus nwCAgentLayer::SendRecords(const nwAgentRecordBatch* batch) {
  if (!batch || batch->count < 0) return ST_NW_FAIL;
  const auto count = static_cast<uint32_t>(batch->count);
  // Must come before the multiplication below, which could otherwise wrap and give too small a
  // buffer. Null records are accepted only with a count of 0.
  if (count > kMaxRecords || (count > 0 && !batch->records)) return ST_NW_FAIL;
  // The count takes the first 4 bytes, so an empty batch still sends a 4-byte body.
  const uint32_t bodyLength = 4 + count * kAgentRecordSize;
  uint8_t* body = AllocateFrame(bodyLength);
  sys::putLittleEndian(body, count);
  if (count > 0) std::memcpy(body + 4, batch->records, static_cast<size_t>(count) * kAgentRecordSize);
  return SendFrame(kCommandRecords, body, bodyLength, kChannel);
}

void nwCAgentLayer::OnResultFrame(const uint8_t* body, uint32_t length, void* self) {
  // RegisterHandlers passed this as the user data, so the cast gets the layer back.
  auto* layer = static_cast<nwCAgentLayer*>(self);
  // A frame without a body carries no result to hand on.
  if (length == 0) return;
  if (nwIAgentListener* l = layer->listener_) l->OnAgentResult(layer->cookie_, body[0]);
}

bool nwCAgentLayer::OnConnected() {
  if (nwIAgentListener* l = listener_) l->OnAgentConnected(cookie_);
  return true;
}

void nwCAgentLayer::OnClosedHook() {
  if (nwIAgentListener* l = listener_) l->OnAgentClosed(cookie_);
}

bool nwCAgentLayer::OnConnectTimeout() {
  if (nwIAgentListener* l = listener_) l->OnAgentConnectTimeout(cookie_);
  return true;
}

bool nwCAgentLayer::OnIdleTimeout() {
  if (nwIAgentListener* l = listener_) l->OnAgentIdle(cookie_);
  return true;
}
