/*
 * Tallies the bytes received in one slice: Count restarts the tally when the slice number changes,
 * and Left ignores a tally from another slice.
 */
#include "downloadlib/http/ReceiveBudget.h"

#include "ndx/nodrixqos/platform/cpCQoS.h"

void ReceiveBudget::Count(int64_t bytes) {
  const cpCQoS* manager = cpCQoS::Instance();
  if (!manager) return;
  if (!started_ || manager->SliceCount() != slice_) {
    started_ = true;
    slice_ = manager->SliceCount();
    received_ = 0;
  }
  received_ += bytes;
}

uint32_t ReceiveBudget::Left(uint32_t limit) const {
  const cpCQoS* manager = cpCQoS::Instance();
  if (!manager) return 0;
  if (!started_) return manager->SliceShareLeft(limit);
  const uint32_t share = manager->SliceShare(limit);
  if (manager->SliceCount() != slice_) return share;
  // Compared first because the unsigned subtraction would wrap: share 1000 with 1200 received
  // gives 0.
  return received_ >= share ? 0 : share - static_cast<uint32_t>(received_);
}
