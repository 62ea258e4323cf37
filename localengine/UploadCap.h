// The engine's upload cap from its download rate: the best ten-second mean of
// the whole engine's download rate so far, and the settings' rule (a share of
// that rate, at least the whole rate while nothing downloads; a fixed rate; the
// slow rate while a job downloads slowly).
//
// A pure unit: fed once a second with the bytes downloaded and the time
// (milliseconds of a monotonic clock). The engine's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "localengine/SharingSettings.h"

namespace localengine {

class UploadCap {
 public:
  // Seconds of download rate a percentage cap is taken over.
  static constexpr size_t kWindowSeconds = 10;
  // A percentage cap's least share while no job downloads.
  static constexpr int kSharingOnlyPercent = 100;

  explicit UploadCap(const SharingSettings& settings) : settings_(settings) {}

  // The cap before any rate is measured, bytes per second.
  int64_t Initial() const;
  // Once a second: bytes downloaded since the last call; active: some job
  // downloads, so the sample counts (else the engine only shares); slow: some downloading job is at the slow
  // rate. The new cap (bytes per second) when it differs from the last one
  // returned, nothing when it stays.
  std::optional<int64_t> Update(int64_t nowMs, int64_t bytes, bool active, bool slow);

  // The best ten-second mean so far, bytes per second.
  int64_t bestRate() const { return bestRate_; }

 private:
  SharingSettings settings_;
  std::vector<int64_t> samples_;  // per-second rates of the last ten seconds
  int64_t bestRate_ = 0;
  int64_t lastMs_ = 0;
  bool sampled_ = false;  // lastMs_ is the time of an earlier call
  int64_t cap_ = -1;
};

}  // namespace localengine
