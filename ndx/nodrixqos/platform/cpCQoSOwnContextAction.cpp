#include "ndx/nodrixqos/platform/cpCQoSOwnContextAction.h"

#include <algorithm>

void cpCQoSOwnContextAction::SetLimit(int32_t index, const uint32_t* value) {
  if (!value) return;
  if (index == 0) receiveLimit_ = *value;
  if (index == 1) sendLimit_ = *value;
  if (index == kQoSLimitReceiveBudget) receiveBudget_ = *value;
}

void cpCQoSOwnContextAction::Refresh() {
  receivedThisSecond_ = 0;
  sentThisSecond_ = 0;
  receiveBudget_ = receiveLimit_;
  sendBudget_ = sendLimit_;
}

uint32_t cpCQoSOwnContextAction::AcquireReceive(uint32_t n) {
  const uint32_t granted = std::min(n, receiveBudget_);
  receiveBudget_ -= granted;
  receivedThisSecond_ += granted;
  return granted;
}

uint32_t cpCQoSOwnContextAction::AcquireSend(uint32_t n) {
  const uint32_t granted = std::min(n, sendBudget_);
  sendBudget_ -= granted;
  sentThisSecond_ += granted;
  return granted;
}

void cpCQoSOwnContextAction::ReturnReceive(uint32_t n) {
  receiveBudget_ += n;
  receivedThisSecond_ -= std::min(n, receivedThisSecond_);
}

void cpCQoSOwnContextAction::ReturnSend(uint32_t n) {
  sendBudget_ += n;
  sentThisSecond_ -= std::min(n, sentThisSecond_);
}
