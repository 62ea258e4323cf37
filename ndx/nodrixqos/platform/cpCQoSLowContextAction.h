// The metered I/O actions' common part: the steps run against a quota that the
// subclasses define (slots 8-11), and a step that is refused bytes sets its
// blocked flag and stops. The slice tick takes the flags and re-arms the
// socket.
#pragma once

#include "ndx/nodrixqos/platform/cpCQoSContextAction.h"

class cpCQoSLowContextAction : public cpCQoSContextAction {
 public:
  // Reads chunks as long as the quota grants bytes (see ReceiveChunks).
  int32_t ReceiveStep() override;
  // Writes chunks as long as the quota grants bytes; re-arms the socket unless the
  // quota ran out.
  bool SendStep(uint32_t* sent) override;
  bool TakeSendBlocked() override;
  bool TakeReceiveBlocked() override;

  // slot 8, 9: bytes granted of n; 10, 11: gives back n granted bytes unused.
  virtual uint32_t AcquireReceive(uint32_t n) = 0;
  virtual uint32_t AcquireSend(uint32_t n) = 0;
  virtual void ReturnReceive(uint32_t n) = 0;
  virtual void ReturnSend(uint32_t n) = 0;

  // The flags without clearing them, for diagnostics and tests.
  bool IsSendBlocked() const { return sendBlocked_; }
  bool IsReceiveBlocked() const { return receiveBlocked_; }

 protected:
  bool sendBlocked_ = false;
  bool receiveBlocked_ = false;
};
