// The base of every protocol layer: default reactions to connection events, an
// embedded stream dispatcher that turns received bytes into frames (or hands them
// to the layer's raw handler), and the frame helpers of the binary protocols.
//
// A layer overrides only what it transforms: OnConnected and OnClosedHook always,
// the timeout and queue hooks when it cares, Write when it changes bytes on their
// way down. Its constructor calls RegisterHandlers to register either framed
// handlers or one raw handler with the embedded dispatcher.
//
// Worker thread, under the library lock.
#pragma once

#include <cstdint>
#include <span>

#include "ndx/nodrixqos/layers/nwCStreamDispatcher.h"
#include "ndx/nodrixqos/layers/nwIQoSNetStack.h"

// Connection event codes as layers see them in OnEvent.
inline constexpr int32_t kLayerEventConnectTimeout = 1;
inline constexpr int32_t kLayerEventSendQueueEmpty = 2;
inline constexpr int32_t kLayerEventIdleTimeout = 4;
inline constexpr int32_t kLayerEventReserved = 64;

class nwCApplicationStack : public nwIQoSNetStack {
 public:
  static constexpr int32_t kFrameHeaderSize = nwCStreamDispatcher::kHeaderSize;

  // slot 6: swallows the bytes; layers that carry bytes down override it.
  tvStatus Write(std::span<const uint8_t> bytes) override;
  // slot 9: true.
  bool OnConnectFailed() override;
  // slot 10: kLayerEventConnectTimeout → OnConnectTimeout, kLayerEventSendQueueEmpty
  // → OnSendQueueEmpty, kLayerEventIdleTimeout → OnIdleTimeout, kLayerEventReserved
  // → OnReservedEvent; any other event: true.
  bool OnEvent(int32_t event, int32_t argument) override;
  // slot 11: the embedded dispatcher's dispatch loop.
  int32_t OnReceive(const uint8_t* data, int32_t length) override;
  // slot 12: stops the dispatcher (frames still in the buffer are not
  // delivered), then OnClosedHook.
  void OnClosed() override;

  // slot 20: the layer's own reaction to the close.
  virtual void OnClosedHook() = 0;
  // slot 21-24: true, so the event goes on to the layer above.
  virtual bool OnConnectTimeout();
  virtual bool OnSendQueueEmpty();
  virtual bool OnIdleTimeout();
  virtual bool OnReservedEvent();
  // slot 25: registers the layer's handlers with the dispatcher; true.
  virtual bool RegisterHandlers();

  // Frame helpers. AllocateFrame returns the body position of a zero-filled frame
  // buffer of 14 + bodyLength rounded up to a multiple of 8 bytes. SendFrame
  // writes the header in front of the body, sends the whole frame down with
  // PassDown and frees it (the caller must not). FreeFrame frees an unsent frame.
  static uint8_t* AllocateFrame(uint32_t bodyLength);
  tvStatus SendFrame(uint32_t command, uint8_t* body, uint32_t bodyLength, uint16_t channel);
  static void FreeFrame(uint8_t* body);
  // 14 + bodyLength rounded up to a multiple of 8.
  static uint32_t FrameSize(uint32_t bodyLength) { return (kFrameHeaderSize + bodyLength + 7u) & ~7u; }

  nwCStreamDispatcher& Dispatcher() { return dispatcher_; }

 protected:
  // Registers the layer's raw handler (switching the dispatcher to raw mode).
  void RegisterRawHandler(nwRawHandler handler, void* userData) { dispatcher_.RegisterRaw(handler, userData); }

  nwCStreamDispatcher dispatcher_;
};
