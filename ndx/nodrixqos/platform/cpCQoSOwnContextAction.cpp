/*
 * Meters a connection with two byte budgets, which a refresh replaces with a share of the
 * per-second limits, grants draw down and returns top up.
 */
#include "ndx/nodrixqos/platform/cpCQoSOwnContextAction.h"

#include <algorithm>

#include "ndx/nodrixqos/platform/cpCQoS.h"

void cpCQoSOwnContextAction::SetLimit(int32_t index, const uint32_t* value) {
  if (!value) return;
  if (index == 0) receiveLimit_ = *value;
  if (index == 1) sendLimit_ = *value;
  if (index == kQoSLimitReceiveBudget) receiveBudget_ = *value;
}

void cpCQoSOwnContextAction::Refresh() {
  receivedThisSlice_ = 0;
  sentThisSlice_ = 0;
  receiveBudget_ = cpCQoS::SliceShare(receiveLimit_, slices_);
  sendBudget_ = cpCQoS::SliceShare(sendLimit_, slices_);
  // Counted after both shares are taken, so receive and send use the same slice number, starting
  // at 0.
  ++slices_;
}

uint32_t cpCQoSOwnContextAction::AcquireReceive(uint32_t n) {
  // A grant may be partial: with 1000 bytes left, a request for 4096 gets 1000 and the next gets
  // 0, which stops the step.
  const uint32_t granted = std::min(n, receiveBudget_);
  receiveBudget_ -= granted;
  receivedThisSlice_ += granted;
  return granted;
}

uint32_t cpCQoSOwnContextAction::AcquireSend(uint32_t n) {
  const uint32_t granted = std::min(n, sendBudget_);
  sendBudget_ -= granted;
  sentThisSlice_ += granted;
  return granted;
}

void cpCQoSOwnContextAction::ReturnReceive(uint32_t n) {
  receiveBudget_ += n;
  // The clamp keeps the unsigned count from wrapping below 0.
  receivedThisSlice_ -= std::min(n, receivedThisSlice_);
}

void cpCQoSOwnContextAction::ReturnSend(uint32_t n) {
  sendBudget_ += n;
  sentThisSlice_ -= std::min(n, sentThisSlice_);
}
