// One operating-system socket and the operations the network stack does on it.
//
// A record is created by cpSocketCreate (or cpSocketAccept) and freed by
// cpSocketClose; whoever created it owns it: a connection context through the
// socket manager, or a cpCSocket. Every operation returns a status; a failed
// socket call comes back as the status its Windows Sockets error maps to
// (cpMapSocketError), so ST_CP_WOULDBLOCK means "wait for the next readiness
// message", never an error.
//
// Everything here runs on the library worker thread (or under the library lock).
#pragma once

#include <cstdint>
#include <vector>

#include "ndx/nodrixqos/core/tvStatus.h"
#include "sys/Socket.h"

class cpSocketWindow;

// Socket kinds passed to cpSocketCreate.
inline constexpr int32_t kSocketKindStream = 0;
inline constexpr int32_t kSocketKindDatagram = 1;

struct cpSocketRecord {
  // The handle; sys::kInvalidSocket when there is none.
  sys::SocketHandle socket = sys::kInvalidSocket;
  // kSocketKindStream or kSocketKindDatagram.
  int32_t kind = kSocketKindStream;
  // Target of the last connect, bind or datagram send; source of the last datagram
  // received; peer of an accepted socket.
  sys::SocketAddress address;
  // True once the socket was switched to non-blocking mode.
  bool nonBlocking = false;
  // Slot in the socket manager's table; -1 while not registered.
  int32_t slot = -1;
  // The socket window it is registered with, or null.
  cpSocketWindow* window = nullptr;
};

// The status of a failed socket call, from its Windows Sockets error number:
// 10035 would-block, 10036 in progress, 10037 already, 10038 not a socket,
// 10055 no buffers, 10061 refused; anything else (0 included) ST_CP_FAIL.
tvStatus cpMapSocketError(int wsaError);

// Creates a socket into *record. ST_CP_EXISTS (nothing created) when *record
// already holds an open socket; a record without one is reused, otherwise a new
// record is allocated. Stream sockets get SO_LINGER on with time 0, so a close
// resets the connection at once. When the socket cannot be created the record
// is freed, *record becomes null and the result is ST_CP_NOSOCKET.
tvStatus cpSocketCreate(cpSocketRecord** record, int32_t kind);
// blocking 1: blocking mode; anything else: non-blocking (what the library uses).
tvStatus cpSocketSetBlocking(cpSocketRecord* record, int32_t blocking);
// Stores the address and connects; a connect that cannot finish at once gives
// ST_CP_WOULDBLOCK and its outcome arrives as FD_CONNECT.
tvStatus cpSocketConnect(cpSocketRecord* record, const sys::SocketAddress& address);
// One send call; *sent gets the bytes taken (0 on failure).
tvStatus cpSocketSend(cpSocketRecord* record, const void* data, int32_t length, int32_t* sent);
// One receive call. ST_CP_OK only when bytes arrived; a peer that closed gives
// ST_CP_FAIL with *received 0.
tvStatus cpSocketReceive(cpSocketRecord* record, void* buffer, int32_t size, int32_t* received);
// Datagram send and receive. ST_CP_NOSOCKET without a record, ST_CP_NOTSOCK when
// it holds no socket. cpSocketReceiveFrom reports the source in *from.
tvStatus cpSocketSendTo(cpSocketRecord* record, const void* data, int32_t length, int32_t* sent,
                        const sys::SocketAddress& to);
tvStatus cpSocketReceiveFrom(cpSocketRecord* record, void* buffer, int32_t size, int32_t* received,
                             sys::SocketAddress* from);
// SO_REUSEADDR, then bind.
tvStatus cpSocketBind(cpSocketRecord* record, const sys::SocketAddress& address);
// Listens with a backlog of 5.
tvStatus cpSocketListen(cpSocketRecord* record);
// Accepts one connection into a new record (linger on, time 0) and reports the
// peer's address. The caller owns the new record.
tvStatus cpSocketAccept(cpSocketRecord* listening, cpSocketRecord** accepted, sys::SocketAddress* peer);
// Option 0 turns SO_BROADCAST on; any other option fails.
tvStatus cpSocketEnableBroadcast(cpSocketRecord* record, int32_t option);
// Closes the socket and frees the record (null is accepted).
tvStatus cpSocketClose(cpSocketRecord* record);

// Registers the socket with the window for a slot: readiness messages arrive as
// WM_SOCKET_EVENT_BASE + slot.
tvStatus cpSocketRegister(cpSocketWindow* window, cpSocketRecord* record, int32_t slot);
// Asks again for readiness messages; readiness that still holds is posted again
// (used to resume sending and after throttling).
tvStatus cpSocketRearm(cpSocketRecord* record);
// Stops readiness messages; *slot gets the slot the record held. ST_CP_FAIL when
// it was not registered.
tvStatus cpSocketUnregister(cpSocketWindow* window, cpSocketRecord* record, int32_t* slot);
// Posts WM_SOCKET_DEFERRED to the record's window (wParam = slot, lParam = record).
tvStatus cpSocketPostDeferred(cpSocketRecord* record);

// Socket start-up and clean-up for the network stack owner. The sockets of this
// platform need no start-up, so both succeed (ST_NW_OK).
tvStatus cpSocketStartup();
tvStatus cpSocketCleanup();

// Host-name lookup: the first IPv4 address (network byte order), or ST_CP_FAIL.
tvStatus cpResolveHost(const char* host, uint32_t* address);
// Every IPv4 address of the host in the resolver's order; ST_CP_FAIL when the
// lookup fails or yields none. Blocks while resolving.
tvStatus cpResolveHostAll(const char* host, std::vector<uint32_t>* addresses);
