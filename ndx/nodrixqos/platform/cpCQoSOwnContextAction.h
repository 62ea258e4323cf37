// The I/O action metered against the connection's own per-second limits in both
// directions (type 5). Every figure starts at zero, so a new action moves no
// bytes before the first per-second refresh.
#pragma once

#include "ndx/nodrixqos/platform/cpCQoSLowContextAction.h"

class cpCQoSOwnContextAction : public cpCQoSLowContextAction {
 public:
  int32_t Type() const override { return kQoSActionOwn; }
  // Index 0: receive limit, 1: send limit, bytes per second; kQoSLimitReceiveBudget:
  // the receive budget left until the next refresh; others ignored.
  void SetLimit(int32_t index, const uint32_t* value) override;
  // Budgets back to the limits, this second's counts to zero.
  void Refresh() override;

  uint32_t AcquireReceive(uint32_t n) override;
  uint32_t AcquireSend(uint32_t n) override;
  void ReturnReceive(uint32_t n) override;
  void ReturnSend(uint32_t n) override;

  uint32_t ReceiveLimit() const { return receiveLimit_; }
  uint32_t SendLimit() const { return sendLimit_; }
  uint32_t ReceiveBudget() const { return receiveBudget_; }
  uint32_t SendBudget() const { return sendBudget_; }
  // Bytes moved this second (granted minus returned).
  uint32_t ReceivedThisSecond() const { return receivedThisSecond_; }
  uint32_t SentThisSecond() const { return sentThisSecond_; }

 private:
  uint32_t receiveLimit_ = 0;
  uint32_t sendLimit_ = 0;
  uint32_t receiveBudget_ = 0;
  uint32_t sendBudget_ = 0;
  uint32_t receivedThisSecond_ = 0;
  uint32_t sentThisSecond_ = 0;
};
