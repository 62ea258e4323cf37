// The engine's listening end: accepts the library's connections on the loopback
// address, reads their command frames through the engine-side protocol codec
// into the core's calls, and writes the core's reports back as message frames.
//
// Only processes of the engine's own user are served; any other connection is
// closed at once. A frame the codec refuses (a body above its bound, a field past
// the body's end, a command no client sends) closes that connection and nothing
// else. With no client and nothing to download for the idle time, the loop is
// asked to quit. Engine thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "localengine/EngineCore.h"
#include "sys/MessageLoop.h"
#include "sys/Socket.h"

namespace localengine {

class EngineConnection;

class EngineServer : public sys::MessageTarget {
 public:
  // idleSeconds: how long the engine stays without client and work; 0 never quits.
  explicit EngineServer(int idleSeconds);
  ~EngineServer() override;

  // Takes address:port. False when the port is taken (another engine runs) or
  // cannot be bound.
  bool Listen(uint32_t address, uint16_t port);
  // Accepts connections for the core from now on.
  void Serve(EngineCore* core);
  uint16_t Port() const { return port_; }
  size_t ConnectionCount() const { return connections_.size(); }

  // A connection ended: it is destroyed once its own call chain has returned.
  void Closed(EngineConnection* connection);

  intptr_t procedure(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

 private:
  void Accept();
  void Tick();

  EngineCore* core_ = nullptr;
  int idleSeconds_ = 0;
  int idleFor_ = 0;
  sys::SocketHandle listener_ = sys::kInvalidSocket;
  uint16_t port_ = 0;
  uint32_t timer_ = 0;
  std::map<EngineConnection*, std::unique_ptr<EngineConnection>> connections_;
};

}  // namespace localengine
