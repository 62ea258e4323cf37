/*
 * Counts the bytes received within the socket manager's current tick and tells how much of a
 * per-tick limit is left.
 */
#include "downloadlib/update/ReceiveBudget.h"

#include <algorithm>

#include "ndx/nodrixqos/platform/cpCQoS.h"

void ReceiveBudget::Count(int64_t bytes) {
  const cpCQoS* manager = cpCQoS::Instance();
  if (!manager) return;
  if (!started_ || manager->TickCount() != tick_) {
    started_ = true;
    tick_ = manager->TickCount();
    received_ = 0;
  }
  received_ += bytes;
}

uint32_t ReceiveBudget::Left(uint32_t limit) const {
  const cpCQoS* manager = cpCQoS::Instance();
  if (!manager) return 0;
  if (!started_) {
    // Before the first Count, only the rest of the running tick is granted: with limit 1000 and
    // 250 ms gone, 750.
    const int64_t since = std::clamp<int64_t>(manager->MillisecondsSinceTick(), 0, 1000);
    return static_cast<uint32_t>(static_cast<uint64_t>(limit) * static_cast<uint64_t>(1000 - since) / 1000);
  }
  if (manager->TickCount() != tick_) return limit;
  return received_ >= limit ? 0 : limit - static_cast<uint32_t>(received_);
}
