#include "app/common/RateEstimator.h"

#include <algorithm>
#include <cmath>

RateEstimate RateEstimator::Add(double seconds, int64_t done, int64_t total) {
  // Fewer bytes than before (a file started again, a route took the job over):
  // the old reports say nothing of the new flow.
  if (!points_.empty() && (done < points_.back().done || seconds < points_.back().seconds)) Reset();
  if (points_.empty()) firstSeconds_ = seconds;
  points_.push_back({seconds, done});
  // Keep the newest report at or before the window's start, so that the window
  // spans the whole three seconds once they have passed.
  while (points_.size() > 2 && points_[1].seconds <= seconds - kWindowSeconds) points_.pop_front();

  RateEstimate estimate;
  const Point& oldest = points_.front();
  const double span = seconds - oldest.seconds;
  if (span < kShortestSpan) return estimate;
  estimate.bytesPerSecond = static_cast<double>(done - oldest.done) / span;

  const int64_t left = std::max<int64_t>(total - done, 0);
  if (left == 0) {
    shownRemaining_ = 0;
    shownAt_ = seconds;
    estimate.remainingSeconds = 0;
    return estimate;
  }
  if (seconds - firstSeconds_ < kSettleSeconds || estimate.bytesPerSecond <= 0) {
    // A stall has no time left to tell; the next estimate starts afresh.
    shownRemaining_ = -1;
    return estimate;
  }
  const double measured = static_cast<double>(left) / estimate.bytesPerSecond;
  double shown = measured;
  if (shownRemaining_ >= 0) {
    // Where the last value would be by now, moved half way towards the new
    // measure, and never by more than half of itself.
    const double expected = std::max(shownRemaining_ - (seconds - shownAt_), 0.0);
    shown = expected + (measured - expected) / 2;
    if (expected > 0) shown = std::clamp(shown, expected / 2, expected * 1.5);
  }
  shownRemaining_ = shown;
  shownAt_ = seconds;
  estimate.remainingSeconds = static_cast<int64_t>(std::llround(shown));
  return estimate;
}

void RateEstimator::Reset() {
  points_.clear();
  shownRemaining_ = -1;
}
