/*
 * Runs the shared chunk loops against the quota a subclass supplies, and turns a refused grant
 * into a blocked flag that stays set until it is taken.
 */
#include "ndx/nodrixqos/platform/cpCQoSLowContextAction.h"

#include <utility>

int32_t cpCQoSLowContextAction::ReceiveStep() {
  bool quotaSpent = false;
  const int32_t total = ReceiveChunks([this](uint32_t n) { return AcquireReceive(n); },
                                      [this](uint32_t n) { ReturnReceive(n); }, &quotaSpent);
  if (quotaSpent) receiveBlocked_ = true;
  return total;
}

bool cpCQoSLowContextAction::SendStep(uint32_t* sent) {
  *sent = 0;
  if (!send_ || send_->Empty() || send_->length == 0) return true;
  // Already throttled in this slice: the slice tick re-arms the socket.
  if (sendBlocked_) return true;
  switch (SendChunks(sent, [this](uint32_t n) { return AcquireSend(n); }, [this](uint32_t n) { ReturnSend(n); })) {
    case SendOutcome::QuotaSpent:
      sendBlocked_ = true;
      return true;
    case SendOutcome::Failed:
      return false;
    case SendOutcome::Done:
    case SendOutcome::WouldBlock:
      break;
  }
  // A finished or would-block send re-arms here because no blocked flag is set to make the slice
  // tick do it.
  cpSocketRearm(Socket());
  return true;
}

// Reads and clears in one go. SendStep returns early while this flag is set, so metered sending
// resumes only after this call.
bool cpCQoSLowContextAction::TakeSendBlocked() { return std::exchange(sendBlocked_, false); }

bool cpCQoSLowContextAction::TakeReceiveBlocked() { return std::exchange(receiveBlocked_, false); }
