#include "localengine/UploadCap.h"

#include <algorithm>
#include <limits>

namespace localengine {
namespace {

// libtorrent takes the cap as an int.
int64_t clampCap(int64_t cap) { return std::min<int64_t>(cap, std::numeric_limits<int>::max()); }

}  // namespace

int64_t UploadCap::Initial() const { return clampCap(settings_.UploadCap(0, false)); }

std::optional<int64_t> UploadCap::Update(int64_t nowMs, int64_t bytes, bool active, bool slow) {
  if (active && sampled_) {
    const int64_t elapsed = std::max<int64_t>(1, nowMs - lastMs_);
    samples_.push_back(bytes * 1000 / elapsed);
    if (samples_.size() > kWindowSeconds) samples_.erase(samples_.begin());
    int64_t sum = 0;
    for (int64_t r : samples_) sum += r;
    bestRate_ = std::max(bestRate_, sum / static_cast<int64_t>(samples_.size()));
  }
  lastMs_ = nowMs;
  sampled_ = true;
  // With nothing downloading, a share of the download rate no longer guards the
  // player's own download: an engine that only shares gives back at the whole
  // rate it was given, so that a finished player serves the others as fast as
  // the server served it.
  SharingSettings rule = settings_;
  if (!active) rule.uploadPercent = std::max(rule.uploadPercent, kSharingOnlyPercent);
  const int64_t cap = clampCap(rule.UploadCap(bestRate_, slow));
  if (cap == cap_) return std::nullopt;
  cap_ = cap;
  return cap;
}

}  // namespace localengine
