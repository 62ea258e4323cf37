#include "downloadlib/engine/EnginePortProbe.h"

#include "sys/SocketOwner.h"

EnginePortProbe::~EnginePortProbe() { Close(); }

void EnginePortProbe::Close() {
  if (socket_ != sys::kInvalidSocket) sys::socketClose(socket_);
  socket_ = sys::kInvalidSocket;
}

bool EnginePortProbe::Stands() {
  // A connected socket has a peer; a refused or still pending one has none.
  sys::SocketAddress peer;
  if (sys::socketGetPeerName(socket_, &peer) != 0) return false;
  // The kernel may give the connecting socket the engine's port itself: the
  // connect then reaches nobody, and the port must be free again at once.
  return !sys::socketIsConnectedToItself(socket_);
}

bool EnginePortProbe::Poll(uint16_t port) {
  if (socket_ != sys::kInvalidSocket) {
    const bool connected = Stands();
    Close();
    if (connected) return true;
  }
  socket_ = sys::socketOpen(sys::SocketKind::Stream);
  if (socket_ == sys::kInvalidSocket) return false;
  sys::socketSetNonBlocking(socket_, true);
  // Closing resets the connection: no closed probe waits out its time in the
  // kernel on the port. And while a probe holds the port it connected from,
  // an engine that binds that port with address reuse still can.
  sys::socketSetLinger(socket_, true, 0);
  sys::socketSetReuseAddress(socket_, true);
  const sys::SocketAddress engine{sys::loopbackAddress(), port};
  if (sys::socketConnect(socket_, engine) == 0) {
    const bool connected = Stands();
    Close();
    return connected;
  }
  if (sys::lastSocketError() != sys::kWsaWouldBlock) Close();
  return false;
}
