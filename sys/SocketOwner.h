// Which user a loopback connection comes from: the peer's socket is looked up
// in the kernel's TCP table, so a local service can talk only to processes of
// its own user.
#pragma once

#include "sys/Socket.h"

namespace sys {

// True when the peer of an accepted loopback connection is a socket owned by
// the calling process's user. False when the peer is not on this machine's
// loopback, its socket is not found (it has gone) or another user owns it.
bool loopbackPeerIsOwnUser(SocketHandle accepted);

}  // namespace sys
