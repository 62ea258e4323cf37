/*
 * Owns at most one socket record and passes socket calls on to the record operations, handing back
 * their status unchanged. Create fills in the record that the other calls work on; Close gives it
 * up.
 */
#include "ndx/nodrixqos/platform/cpCSocket.h"

#include <utility>

cpCSocket::~cpCSocket() { Close(); }

tvStatus cpCSocket::Create(int32_t kind) { return cpSocketCreate(&record_, kind); }

// Nothing is checked here: before Create and after Close the operation is handed a null record.
tvStatus cpCSocket::Connect(const sys::SocketAddress& address) { return cpSocketConnect(record_, address); }

tvStatus cpCSocket::Close() {
  // The field is cleared before the record is closed, so a second Close, such as the destructor's
  // after an explicit one, finds null and cannot close the record twice.
  cpSocketRecord* record = std::exchange(record_, nullptr);
  return record ? cpSocketClose(record) : ST_CP_NOSOCKET;
}

tvStatus cpCSocket::Send(const void* data, int32_t length, int32_t* sent) {
  return cpSocketSend(record_, data, length, sent);
}

tvStatus cpCSocket::Receive(void* buffer, int32_t size, int32_t* received) {
  return cpSocketReceive(record_, buffer, size, received);
}

// Succeeds even when there is no record.
tvStatus cpCSocket::Nothing() { return ST_CP_OK; }

tvStatus cpCSocket::Bind(const sys::SocketAddress& address) { return cpSocketBind(record_, address); }

tvStatus cpCSocket::Listen() { return cpSocketListen(record_); }

tvStatus cpCSocket::Accept(cpSocketRecord** accepted, sys::SocketAddress* peer) {
  // The accepted record is not stored here, so closing this object leaves it open.
  return cpSocketAccept(record_, accepted, peer);
}

tvStatus cpCSocket::SendTo(const void* data, int32_t length, int32_t* sent, const sys::SocketAddress& to) {
  return cpSocketSendTo(record_, data, length, sent, to);
}

tvStatus cpCSocket::EnableBroadcast(int32_t option) { return cpSocketEnableBroadcast(record_, option); }

tvStatus cpCSocket::ReceiveFrom(void* buffer, int32_t size, int32_t* received, sys::SocketAddress* from) {
  return cpSocketReceiveFrom(record_, buffer, size, received, from);
}
