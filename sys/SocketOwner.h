// Which user a loopback connection leads to: the socket at the other end is
// looked up in the kernel's table, so a local service and its client can talk
// only to processes of their own user.
#pragma once

#include <cstdint>

#include "sys/Socket.h"

namespace sys {

// The user owning the socket at the other end of a connected loopback socket
// (accepted or connected). One socket is asked of the kernel through its
// socket-diagnostics interface; where that is refused, the kernel's TCP table is
// read instead. False when the peer is not on this machine's loopback or its
// socket is not found (it has gone).
bool loopbackPeerUser(SocketHandle connected, uint32_t* uid);

// True when the other end of a connected loopback socket is a socket owned by
// the calling process's user. False when loopbackPeerUser is, when another user
// owns it, and for a socket connected to itself, behind which is no process.
bool loopbackPeerIsOwnUser(SocketHandle connected);

// True when the socket's own address and port are its peer's: a connect to a
// port of this machine that the kernel gave the connecting socket itself (a TCP
// self-connect) reaches nobody and holds that port.
bool socketIsConnectedToItself(SocketHandle connected);

// Tests: act as if the socket-diagnostics interface were refused, so that the
// table is read.
void setSocketDiagnosticsRefusedForTesting(bool refused);

}  // namespace sys
