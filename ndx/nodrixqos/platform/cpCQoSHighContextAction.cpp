/*
 * Runs the shared chunk loops with a quota that grants requests in full and ignores returns, so
 * quota never ends a step.
 */
#include "ndx/nodrixqos/platform/cpCQoSHighContextAction.h"

namespace {

uint32_t unlimited(uint32_t n) { return n; }
void nothing(uint32_t) {}

}  // namespace

int32_t cpCQoSHighContextAction::ReceiveStep() {
  bool quotaSpent = false;
  // A request is never for 0 bytes, so neither is a grant; quotaSpent stays false and is dropped.
  return ReceiveChunks(unlimited, nothing, &quotaSpent);
}

bool cpCQoSHighContextAction::SendStep(uint32_t* sent) {
  *sent = 0;
  if (!send_ || send_->Empty() || send_->length == 0) return true;
  switch (SendChunks(sent, unlimited, nothing)) {
    case SendOutcome::Failed:
      return false;
    case SendOutcome::WouldBlock:
      cpSocketRearm(Socket());
      return true;
    case SendOutcome::Done:
    case SendOutcome::QuotaSpent:
      return true;
  }
  return true;
}
