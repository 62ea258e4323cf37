/*
 * Forwards a layer's requests to the connection that owns it, since the layer itself holds no
 * pointer to its neighbours. Without an owner, rate queries, connecting and sending fail, while
 * closing and event mask changes succeed because there is nothing left to act on.
 */
#include "ndx/nodrixqos/layers/nwIQoSNetStack.h"

#include "ndx/nodrixqos/platform/tvIQoSContext.h"

tvStatus nwIQoSNetStack::GetReceiveRate(uint32_t* bytesPerSecond) {
  return owner_ ? owner_->GetReceiveRate(bytesPerSecond) : ST_NW_FAIL;
}

tvStatus nwIQoSNetStack::GetSendRate(uint32_t* bytesPerSecond) {
  return owner_ ? owner_->GetSendRate(bytesPerSecond) : ST_NW_FAIL;
}

tvStatus nwIQoSNetStack::Close() { return owner_ ? owner_->Close() : ST_NW_OK; }

tvStatus nwIQoSNetStack::SetEventMask(uint32_t mask) { return owner_ ? owner_->SetEventMask(mask) : ST_NW_OK; }

tvStatus nwIQoSNetStack::AddEventMask(uint32_t bits) { return owner_ ? owner_->AddEventMask(bits) : ST_NW_OK; }

tvStatus nwIQoSNetStack::RemoveEventMask(uint32_t bits) {
  return owner_ ? owner_->RemoveEventMask(bits) : ST_NW_OK;
}

tvStatus nwIQoSNetStack::Connect(const sys::SocketAddress& address) {
  return owner_ ? owner_->Connect(address) : ST_NW_FAIL;
}

tvStatus nwIQoSNetStack::PassConnectedUp() { return owner_ ? owner_->LayerConnected(this) : ST_NW_FAIL; }

// Passing this tells the owner from which layer to go on. Without an owner the result is 0,
// nothing consumed, and not a negative error.
int32_t nwIQoSNetStack::PassUp(const uint8_t* data, int32_t length) {
  return owner_ ? owner_->LayerReceived(this, data, length) : 0;
}

tvStatus nwIQoSNetStack::PassDown(std::span<const uint8_t> bytes) {
  return owner_ ? owner_->SendFromLayer(this, bytes) : ST_NW_FAIL;
}
