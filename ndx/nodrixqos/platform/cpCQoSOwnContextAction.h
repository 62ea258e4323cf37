// The I/O action metered against the connection's own per-second limits in both
// directions (type 5), granted slice by slice: each refresh sets the budgets to
// the next slice's share of the limits (see cpCQoS::SliceShare). Every figure
// starts at zero, so a new action moves no bytes before its first refresh.
#pragma once

#include "ndx/nodrixqos/platform/cpCQoSLowContextAction.h"

class cpCQoSOwnContextAction : public cpCQoSLowContextAction {
 public:
  int32_t Type() const override { return kQoSActionOwn; }
  // Index 0: receive limit, 1: send limit, bytes per second, used from the next
  // refresh on; kQoSLimitReceiveBudget: the receive budget left until the next
  // refresh; others ignored.
  void SetLimit(int32_t index, const uint32_t* value) override;
  // Budgets set to the next slice's share of the limits (what is left of the
  // last slice is dropped), the slice's counts to zero.
  void Refresh() override;

  uint32_t AcquireReceive(uint32_t n) override;
  uint32_t AcquireSend(uint32_t n) override;
  void ReturnReceive(uint32_t n) override;
  void ReturnSend(uint32_t n) override;

  uint32_t ReceiveLimit() const { return receiveLimit_; }
  uint32_t SendLimit() const { return sendLimit_; }
  uint32_t ReceiveBudget() const { return receiveBudget_; }
  uint32_t SendBudget() const { return sendBudget_; }
  // Bytes moved in this slice (granted minus returned).
  uint32_t ReceivedThisSlice() const { return receivedThisSlice_; }
  uint32_t SentThisSlice() const { return sentThisSlice_; }

 private:
  uint32_t receiveLimit_ = 0;
  uint32_t sendLimit_ = 0;
  uint32_t receiveBudget_ = 0;
  uint32_t sendBudget_ = 0;
  uint32_t receivedThisSlice_ = 0;
  uint32_t sentThisSlice_ = 0;
  // Refreshes so far: which slice's share the next one grants.
  uint32_t slices_ = 0;
};
