// A counted socket object (class id 4101) that owns one socket record and
// forwards to the record operations. The library's own connections use the
// record operations through their connection context instead; this object is for
// code that wants a plain socket. The destructor closes a remaining record.
// Worker thread, or under the library lock.
#pragma once

#include <cstdint>

#include "ndx/nodrixqos/core/tvIUnknown.h"
#include "ndx/nodrixqos/platform/cpSocketRecord.h"

class cpCSocket : public tvCObject<tvIUnknown> {
 public:
  cpCSocket() = default;
  ~cpCSocket() override;
  cpCSocket(const cpCSocket&) = delete;
  cpCSocket& operator=(const cpCSocket&) = delete;

  // slot 4: kSocketKindStream or kSocketKindDatagram.
  virtual tvStatus Create(int32_t kind);
  // slot 5
  virtual tvStatus Connect(const sys::SocketAddress& address);
  // slot 6: closes the socket and frees the record.
  virtual tvStatus Close();
  // slot 7, 8
  virtual tvStatus Send(const void* data, int32_t length, int32_t* sent);
  virtual tvStatus Receive(void* buffer, int32_t size, int32_t* received);
  // slot 9: no effect.
  virtual tvStatus Nothing();
  // slot 10-12
  virtual tvStatus Bind(const sys::SocketAddress& address);
  virtual tvStatus Listen();
  // The caller owns the accepted record.
  virtual tvStatus Accept(cpSocketRecord** accepted, sys::SocketAddress* peer);
  // slot 13-15
  virtual tvStatus SendTo(const void* data, int32_t length, int32_t* sent, const sys::SocketAddress& to);
  virtual tvStatus EnableBroadcast(int32_t option);
  virtual tvStatus ReceiveFrom(void* buffer, int32_t size, int32_t* received, sys::SocketAddress* from);

  cpSocketRecord* Record() const { return record_; }

 private:
  cpSocketRecord* record_ = nullptr;
};
