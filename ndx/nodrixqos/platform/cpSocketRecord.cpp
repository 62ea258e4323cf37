/*
 * Wraps the sys socket calls so that each operation checks its record, makes the call and turns a
 * failure into a tvStatus. A record starts in create or accept, may then be registered with a
 * socket window under a slot, and ends in close, which frees it. Registration ties the socket to
 * the window's messages: the slot is added to the base message number, and the window procedure
 * subtracts it again. Host lookup sits beside this and uses no record.
 */
#include "ndx/nodrixqos/platform/cpSocketRecord.h"

#include <memory>
#include <string>

#include "ndx/nodrixqos/platform/cpSocketWindow.h"

namespace {

constexpr int kListenBacklog = 5;

// The events a registered socket reports, and the ones a re-arm asks for again.
constexpr uint32_t kRegisterEvents =
    sys::FD_READ | sys::FD_WRITE | sys::FD_OOB | sys::FD_ACCEPT | sys::FD_CONNECT | sys::FD_CLOSE;
// Leaves out FD_ACCEPT and FD_CONNECT, so a re-arm asks only for the events of a socket that is
// already carrying data.
constexpr uint32_t kRearmEvents = sys::FD_READ | sys::FD_WRITE | sys::FD_OOB | sys::FD_CLOSE;

// Accepts null, so callers can test the record and its handle in one step.
bool hasSocket(const cpSocketRecord* record) { return record && record->socket != sys::kInvalidSocket; }

// Call this directly after the failed call, before another socket call can replace the stored
// error number.
tvStatus lastError() { return cpMapSocketError(sys::lastSocketError()); }

}  // namespace

tvStatus cpMapSocketError(int wsaError) {
  switch (wsaError) {
    case sys::kWsaWouldBlock:
      return ST_CP_WOULDBLOCK;
    case sys::kWsaInProgress:
      return ST_CP_INPROGRESS;
    case sys::kWsaAlready:
      return ST_CP_ALREADY;
    case sys::kWsaNotSocket:
      return ST_CP_NOTSOCK;
    case sys::kWsaNoBuffers:
      return ST_CP_NOBUFS;
    case sys::kWsaConnRefused:
      return ST_CP_REFUSED;
    default:
      return ST_CP_FAIL;
  }
}

tvStatus cpSocketCreate(cpSocketRecord** record, int32_t kind) {
  if (!record) return ST_CP_NOSOCKET;
  // An open socket must be closed first; resetting the record below would lose its handle.
  if (hasSocket(*record)) return ST_CP_EXISTS;
  // Ownership moves here for the duration of the call, so the early return below frees the record,
  // a reused one included, while *record is already null.
  std::unique_ptr<cpSocketRecord> fresh(*record ? *record : new cpSocketRecord());
  *record = nullptr;
  *fresh = cpSocketRecord{};
  // The reset above also cleared slot and window, so a reused record starts unregistered. A kind
  // other than kSocketKindDatagram opens a stream socket.
  fresh->kind = kind;
  fresh->socket = sys::socketOpen(kind == kSocketKindDatagram ? sys::SocketKind::Datagram : sys::SocketKind::Stream);
  if (fresh->socket == sys::kInvalidSocket) return ST_CP_NOSOCKET;
  if (kind != kSocketKindDatagram) {
    // A close resets the connection at once instead of lingering in the kernel.
    sys::socketSetLinger(fresh->socket, true, 0);
  }
  *record = fresh.release();
  return ST_CP_OK;
}

tvStatus cpSocketSetBlocking(cpSocketRecord* record, int32_t blocking) {
  if (!hasSocket(record)) return ST_CP_NOSOCKET;
  const bool nonBlocking = blocking != 1;
  if (sys::socketSetNonBlocking(record->socket, nonBlocking) != 0) return lastError();
  // Updated only after the call succeeded, so the flag keeps matching the socket's mode.
  record->nonBlocking = nonBlocking;
  return ST_CP_OK;
}

tvStatus cpSocketConnect(cpSocketRecord* record, const sys::SocketAddress& address) {
  if (!hasSocket(record)) return ST_CP_NOSOCKET;
  // Stored before the attempt, so the target is known even when the connect is still pending or
  // has failed.
  record->address = address;
  if (sys::socketConnect(record->socket, address) != 0) return lastError();
  return ST_CP_OK;
}

tvStatus cpSocketSend(cpSocketRecord* record, const void* data, int32_t length, int32_t* sent) {
  *sent = 0;
  if (!hasSocket(record)) return ST_CP_NOSOCKET;
  // The socket may take fewer bytes than offered: with length 1000 and n 600 the result is
  // ST_CP_OK with *sent 600, and the caller must send the other 400.
  const int n = sys::socketSend(record->socket, data, length);
  if (n < 0) return lastError();
  *sent = n;
  return ST_CP_OK;
}

tvStatus cpSocketReceive(cpSocketRecord* record, void* buffer, int32_t size, int32_t* received) {
  *received = 0;
  if (!hasSocket(record)) return ST_CP_NOSOCKET;
  const int n = sys::socketRecv(record->socket, buffer, size);
  if (n < 0) return lastError();
  // Zero bytes is not a socket error and leaves no error number to read, so 0 is passed and takes
  // the default branch, ST_CP_FAIL. That keeps a closed peer distinct from ST_CP_WOULDBLOCK.
  if (n == 0) return cpMapSocketError(0);  // the peer closed
  *received = n;
  return ST_CP_OK;
}

tvStatus cpSocketSendTo(cpSocketRecord* record, const void* data, int32_t length, int32_t* sent,
                        const sys::SocketAddress& to) {
  *sent = 0;
  // Unlike the stream calls, the datagram calls tell a missing record from a record without a
  // socket, so hasSocket() is not used.
  if (!record) return ST_CP_NOSOCKET;
  if (record->socket == sys::kInvalidSocket) return ST_CP_NOTSOCK;
  record->address = to;
  const int n = sys::socketSendTo(record->socket, data, length, to);
  if (n < 0) return lastError();
  *sent = n;
  return ST_CP_OK;
}

tvStatus cpSocketReceiveFrom(cpSocketRecord* record, void* buffer, int32_t size, int32_t* received,
                             sys::SocketAddress* from) {
  *received = 0;
  if (!record) return ST_CP_NOSOCKET;
  if (record->socket == sys::kInvalidSocket) return ST_CP_NOTSOCK;
  sys::SocketAddress source;
  const int n = sys::socketRecvFrom(record->socket, buffer, size, &source);
  if (n < 0) return lastError();
  // Reached only after a successful read, so a would-block result leaves the previous address in
  // place.
  record->address = source;
  if (from) *from = source;
  *received = n;
  return ST_CP_OK;
}

tvStatus cpSocketBind(cpSocketRecord* record, const sys::SocketAddress& address) {
  if (!hasSocket(record)) return ST_CP_NOSOCKET;
  // Has to come before the bind, which is when address reuse is decided.
  sys::socketSetReuseAddress(record->socket, true);
  record->address = address;
  if (sys::socketBind(record->socket, address) != 0) return lastError();
  return ST_CP_OK;
}

tvStatus cpSocketListen(cpSocketRecord* record) {
  if (!hasSocket(record)) return ST_CP_NOSOCKET;
  if (sys::socketListen(record->socket, kListenBacklog) != 0) return lastError();
  return ST_CP_OK;
}

tvStatus cpSocketAccept(cpSocketRecord* listening, cpSocketRecord** accepted, sys::SocketAddress* peer) {
  // Checked before accepting, so no connection is taken without a place to return it.
  if (!accepted) return ST_CP_FAIL;
  *accepted = nullptr;
  if (!hasSocket(listening)) return ST_CP_NOSOCKET;
  sys::SocketAddress from;
  const sys::SocketHandle s = sys::socketAccept(listening->socket, &from);
  if (s == sys::kInvalidSocket) return lastError();
  // The new record has the defaults for the rest: slot -1, no window and nonBlocking false. The
  // caller sets the mode and registers it separately.
  auto record = std::make_unique<cpSocketRecord>();
  record->socket = s;
  record->kind = kSocketKindStream;
  sys::socketSetLinger(s, true, 0);
  sys::socketGetPeerName(s, &from);
  record->address = from;
  if (peer) *peer = from;
  *accepted = record.release();
  return ST_CP_OK;
}

tvStatus cpSocketEnableBroadcast(cpSocketRecord* record, int32_t option) {
  if (option != 0) return ST_CP_FAIL;
  if (!hasSocket(record)) return ST_CP_NOSOCKET;
  if (sys::socketSetBroadcast(record->socket, true) != 0) return lastError();
  return ST_CP_OK;
}

tvStatus cpSocketClose(cpSocketRecord* record) {
  if (!record) return ST_CP_NOSOCKET;
  tvStatus status = ST_CP_OK;
  // The error is read before the delete. The record is freed even when closing fails, so the
  // pointer must not be used after this call, whatever the status.
  if (record->socket != sys::kInvalidSocket && sys::socketClose(record->socket) != 0) status = lastError();
  delete record;
  return status;
}

tvStatus cpSocketRegister(cpSocketWindow* window, cpSocketRecord* record, int32_t slot) {
  if (!window || !hasSocket(record)) return ST_CP_NOSOCKET;
  record->window = window;
  record->slot = slot;
  // Slot 3 is reported as WM_SOCKET_EVENT_BASE + 3. The slot must lie in 0 to kSocketSlotCount -
  // 1, because the window ignores message numbers outside that range.
  if (sys::selectSocketEvents(record->socket, window, WM_SOCKET_EVENT_BASE + static_cast<uint32_t>(slot),
                              kRegisterEvents) != 0) {
    return lastError();
  }
  return ST_CP_OK;
}

tvStatus cpSocketRearm(cpSocketRecord* record) {
  if (!hasSocket(record)) return ST_CP_NOSOCKET;
  // Needs an earlier cpSocketRegister, which supplies the window and slot used here.
  if (!record->window || record->slot < 0) return ST_CP_FAIL;
  if (sys::selectSocketEvents(record->socket, record->window,
                              WM_SOCKET_EVENT_BASE + static_cast<uint32_t>(record->slot), kRearmEvents) != 0) {
    return lastError();
  }
  return ST_CP_OK;
}

tvStatus cpSocketUnregister(cpSocketWindow* window, cpSocketRecord* record, int32_t* slot) {
  if (!record) return ST_CP_NOSOCKET;
  if (slot) *slot = record->slot;
  if (record->slot < 0) return ST_CP_FAIL;
  // Cleared before the call below, so the record counts as unregistered even if that call fails,
  // and a second unregister gives ST_CP_FAIL. The window pointer stays set.
  record->slot = -1;
  if (record->socket != sys::kInvalidSocket && sys::selectSocketEvents(record->socket, window, 0, 0) != 0) {
    return lastError();
  }
  return ST_CP_OK;
}

tvStatus cpSocketPostDeferred(cpSocketRecord* record) {
  if (!record || !record->window) return ST_CP_FAIL;
  // The cast through intptr_t keeps the sign, so slot -1 comes out as -1 when the window procedure
  // casts it back. The message carries the bare pointer and passes no ownership.
  record->window->post(WM_SOCKET_DEFERRED, static_cast<uintptr_t>(static_cast<intptr_t>(record->slot)),
                       reinterpret_cast<intptr_t>(record));
  return ST_CP_OK;
}

tvStatus cpSocketStartup() { return ST_NW_OK; }

tvStatus cpSocketCleanup() { return ST_NW_OK; }

tvStatus cpResolveHost(const char* host, uint32_t* address) {
  std::vector<uint32_t> all;
  // On failure *address is left untouched. An empty list already counts as failure, so front() has
  // an element.
  if (cpResolveHostAll(host, &all) < 0) return ST_CP_FAIL;
  *address = all.front();
  return ST_CP_OK;
}

tvStatus cpResolveHostAll(const char* host, std::vector<uint32_t>* addresses) {
  // Cleared first, so addresses from an earlier lookup cannot make the empty test pass.
  addresses->clear();
  if (!host || !sys::resolveHostIPv4(host, *addresses) || addresses->empty()) return ST_CP_FAIL;
  return ST_CP_OK;
}
