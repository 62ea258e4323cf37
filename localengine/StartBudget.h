// How many bytes' worth of files the engine starts per second, over all jobs.
//
// A web seed's connection keeps its receive buffer, up to one request's
// response, until libtorrent sweeps closed connections once a second. A game of
// thousands of small files finishes hundreds a second; unchecked, the buffers
// of every file finished within that second are held at once (tens of MiB at
// 64 KiB a file). Starting files against this budget bounds what a second's
// finished files can leave behind.
//
// A token bucket: a pure unit of costs and milliseconds; the engine's thread only.
#pragma once

#include <cstdint>

namespace localengine {

class StartBudget {
 public:
  explicit StartBudget(int64_t bytesPerSecond);

  // Spends `cost` and returns true when the budget holds it. A full budget
  // admits any one cost, so a file dearer than a second's budget still starts.
  bool Take(int64_t cost, int64_t nowMs);

 private:
  void Refill(int64_t nowMs);

  int64_t rate_;
  int64_t left_;
  int64_t lastMs_ = -1;
};

}  // namespace localengine
