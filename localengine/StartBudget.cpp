/*
 * Take refills the bucket for the time passed, then spends from it.
 */
#include "localengine/StartBudget.h"

#include <algorithm>

namespace localengine {

StartBudget::StartBudget(int64_t bytesPerSecond) : rate_(std::max<int64_t>(1, bytesPerSecond)), left_(rate_) {}

void StartBudget::Refill(int64_t nowMs) {
  if (lastMs_ >= 0 && nowMs > lastMs_) left_ = std::min(rate_, left_ + (nowMs - lastMs_) * rate_ / 1000);
  if (nowMs > lastMs_) lastMs_ = nowMs;
}

bool StartBudget::Take(int64_t cost, int64_t nowMs) {
  Refill(nowMs);
  if (left_ < cost && left_ < rate_) return false;
  // From a full 100, a cost of 250 leaves -150, which takes 1.5 seconds to refill to zero.
  left_ -= cost;
  return true;
}

}  // namespace localengine
