// The layer interface: what a connection context asks of each protocol layer in
// its layer array, and what a layer asks of its connection.
//
// Called by the context, bottom-up: OnConnected, OnConnectFailed and OnEvent
// (a false result stops the walk), OnClosed (reaches every layer). OnReceive
// gets bytes from the layer below (or the socket) and returns what it consumed;
// Write gets bytes from the layer above to send down.
// Called by the layer itself, and forwarded to its owner: Close, the event mask
// operations, Connect, PassConnectedUp, PassUp (to the layer above) and PassDown
// (to the layer below, or the socket). A layer never forwards OnReceive or Write
// itself; it uses PassUp and PassDown.
//
// The owner is set by the context when it adds the layer and is not counted.
// Worker thread, under the library lock.
#pragma once

#include <cstdint>
#include <span>

#include "ndx/nodrixqos/core/tvIUnknown.h"
#include "sys/Socket.h"

class tvIQoSContext;

class nwIQoSNetStack : public tvIUnknown {
 public:
  // slot 4, 5: the owner's rates.
  virtual tvStatus GetReceiveRate(uint32_t* bytesPerSecond);
  virtual tvStatus GetSendRate(uint32_t* bytesPerSecond);
  // slot 6: the layer above sends these bytes down through this layer.
  virtual tvStatus Write(std::span<const uint8_t> bytes) = 0;
  // slot 7: closes the owner.
  virtual tvStatus Close();
  // slot 8: the connection is up; true lets the notice go on up.
  virtual bool OnConnected() = 0;
  // slot 9: the host was unreachable; true lets the notice go on up.
  virtual bool OnConnectFailed() = 0;
  // slot 10: a connection event (1, 2, 4, 32); true lets it go on up.
  virtual bool OnEvent(int32_t event, int32_t argument) = 0;
  // slot 11: bytes from below; returns the bytes consumed, negative to fail the
  // connection. Unconsumed bytes are offered again with the next ones.
  virtual int32_t OnReceive(const uint8_t* data, int32_t length) = 0;
  // slot 12: the connection was closed.
  virtual void OnClosed() = 0;
  // slot 13-15: the owner's event mask.
  virtual tvStatus SetEventMask(uint32_t mask);
  virtual tvStatus AddEventMask(uint32_t bits);
  virtual tvStatus RemoveEventMask(uint32_t bits);
  // slot 16: the owner connects to the address.
  virtual tvStatus Connect(const sys::SocketAddress& address);
  // slot 17: tells the layer above that the connection is up.
  virtual tvStatus PassConnectedUp();
  // slot 18: hands bytes to the layer above; returns what it consumed (0 without
  // an owner or a layer above).
  virtual int32_t PassUp(const uint8_t* data, int32_t length);
  // slot 19: sends bytes to the layer below, or to the socket.
  virtual tvStatus PassDown(std::span<const uint8_t> bytes);

  // Set by the context when it adds the layer.
  void SetOwner(tvIQoSContext* owner) { owner_ = owner; }
  tvIQoSContext* Owner() const { return owner_; }

 protected:
  tvIQoSContext* owner_ = nullptr;
};
