// The speed and time left that both front ends show, from the bytes a job has
// done rather than from the speed a route reports.
//
// A route's own speed is its average since the job started (the direct route) or
// a slowly rising smoothed rate (the engine), so neither tracks what arrives now.
// Each progress report gives a time and the job's done bytes; a sample is the
// bytes added since the previous report over the time between them, and the
// shown rate is the sum of the samples of the last three seconds over their time.
// The time left stays unknown until two seconds of reports exist and moves at
// most by half of itself between reports, so one fast or slow second does not
// throw it about.
//
// Pure; not thread-safe; time is an argument (seconds on any steady origin).
#pragma once

#include <cstdint>
#include <deque>

struct RateEstimate {
  // Bytes per second; negative while there is no sample yet (one report, or
  // reports that carry too little time between them).
  double bytesPerSecond = -1;
  // Seconds left; negative while unknown.
  int64_t remainingSeconds = -1;
};

class RateEstimator {
 public:
  // How far back the shown rate reaches.
  static constexpr double kWindowSeconds = 3.0;
  // How long reports must have come before the time left is shown.
  static constexpr double kSettleSeconds = 2.0;
  // Reports closer together than this carry no sample: a rate over a few
  // milliseconds says nothing.
  static constexpr double kShortestSpan = 0.5;

  // A report at `seconds` of `done` bytes out of `total`.
  RateEstimate Add(double seconds, int64_t done, int64_t total);
  // Forgets every report: the next one starts afresh.
  void Reset();

 private:
  struct Point {
    double seconds;
    int64_t done;
  };
  std::deque<Point> points_;
  double firstSeconds_ = 0;
  // The time left shown at the last report and when; negative when unknown.
  double shownRemaining_ = -1;
  double shownAt_ = 0;
};
