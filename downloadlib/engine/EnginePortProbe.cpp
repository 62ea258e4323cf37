#include "downloadlib/engine/EnginePortProbe.h"

EnginePortProbe::~EnginePortProbe() { Close(); }

void EnginePortProbe::Close() {
  if (socket_ != sys::kInvalidSocket) sys::socketClose(socket_);
  socket_ = sys::kInvalidSocket;
}

bool EnginePortProbe::Poll(uint16_t port) {
  if (socket_ != sys::kInvalidSocket) {
    // A connected socket has a peer; a refused or still pending one has none.
    sys::SocketAddress peer;
    const bool connected = sys::socketGetPeerName(socket_, &peer) == 0;
    Close();
    if (connected) return true;
  }
  socket_ = sys::socketOpen(sys::SocketKind::Stream);
  if (socket_ == sys::kInvalidSocket) return false;
  sys::socketSetNonBlocking(socket_, true);
  const sys::SocketAddress engine{sys::loopbackAddress(), port};
  if (sys::socketConnect(socket_, engine) == 0) {
    Close();
    return true;
  }
  if (sys::lastSocketError() != sys::kWsaWouldBlock) Close();
  return false;
}
