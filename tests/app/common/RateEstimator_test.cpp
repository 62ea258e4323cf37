#include "app/common/RateEstimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr int64_t kMiB = 1 << 20;

struct Report {
  double seconds;
  int64_t done;
};

struct Sequence {
  const char* name;
  int64_t total;
  std::vector<Report> reports;
};

// Bytes that arrive at `rate` per second from second 1 to `seconds`, one report a
// second, as both routes send them.
std::vector<Report> steady(int64_t rate, int seconds, int64_t start = 0) {
  std::vector<Report> out;
  for (int s = 1; s <= seconds; ++s) out.push_back({static_cast<double>(s), start + rate * s});
  return out;
}

// What arrived over the last three seconds (or since the first report), per second.
double trueRate(const std::vector<Report>& reports, size_t at) {
  size_t from = at;
  while (from > 0 && reports[from - 1].seconds >= reports[at].seconds - 3) --from;
  const double span = reports[at].seconds - reports[from].seconds;
  return span > 0 ? static_cast<double>(reports[at].done - reports[from].done) / span : -1;
}

// Sequences whose shown rate must stay within a quarter of what arrived and whose
// time left must not jump by more than half between seconds.
TEST(RateEstimatorTest, ShownRateFollowsTheBytesThatArrived) {
  std::vector<Sequence> sequences = {
      {"steady 17 MiB/s", 96 * kMiB, steady(17 * kMiB, 5)},
      {"steady slow", 10 * kMiB, steady(20'000, 30)},
      // Reports a little late or early, as a loaded loop posts them.
      {"jittered", 200 * kMiB, {{1.0, 8 * kMiB}, {2.1, 16 * kMiB}, {2.95, 24 * kMiB}, {4.05, 32 * kMiB},
                                {5.0, 40 * kMiB}, {6.2, 48 * kMiB}, {7.0, 56 * kMiB}}},
  };
  // A ramp: 1, 2, 4, 8, 8, 8 MiB a second.
  {
    Sequence ramp{"ramp", 100 * kMiB, {}};
    int64_t done = 0;
    const int64_t steps[] = {1, 2, 4, 8, 8, 8, 8};
    for (int s = 0; s < 7; ++s) ramp.reports.push_back({static_cast<double>(s + 1), done += steps[s] * kMiB});
    sequences.push_back(ramp);
  }
  for (const Sequence& seq : sequences) {
    RateEstimator estimator;
    int64_t lastLeft = -1;
    for (size_t i = 0; i < seq.reports.size(); ++i) {
      const Report& r = seq.reports[i];
      const RateEstimate e = estimator.Add(r.seconds, r.done, seq.total);
      const double truth = trueRate(seq.reports, i);
      if (i == 0) {
        EXPECT_LT(e.bytesPerSecond, 0) << seq.name << ": no sample from one report";
        EXPECT_LT(e.remainingSeconds, 0) << seq.name;
        continue;
      }
      EXPECT_NEAR(e.bytesPerSecond, truth, truth * 0.25) << seq.name << " at " << r.seconds;
      if (r.seconds - seq.reports[0].seconds < RateEstimator::kSettleSeconds) {
        EXPECT_LT(e.remainingSeconds, 0) << seq.name << " at " << r.seconds;
      } else if (std::string(seq.name) != "ramp") {
        ASSERT_GE(e.remainingSeconds, 0) << seq.name << " at " << r.seconds;
        if (lastLeft > 1) {
          EXPECT_LE(std::abs(e.remainingSeconds - lastLeft), lastLeft / 2 + 1) << seq.name << " at " << r.seconds;
        }
        lastLeft = e.remainingSeconds;
      }
    }
  }
}

// The engine's own rate climbs slowly; what the estimator sees is only the bytes,
// so its rate and time left are those of the arrivals from the second report on.
TEST(RateEstimatorTest, EngineStyleReportsGiveTheArrivalRateNotTheSmoothedOne) {
  RateEstimator estimator;
  const int64_t total = 96 * kMiB;
  RateEstimate e;
  for (const Report& r : steady(17 * kMiB, 3)) e = estimator.Add(r.seconds, r.done, total);
  EXPECT_NEAR(e.bytesPerSecond, 17.0 * kMiB, 0.01 * kMiB);
  // 45 MiB left at 17 MiB/s.
  EXPECT_NEAR(static_cast<double>(e.remainingSeconds), 45.0 / 17, 1);
}

TEST(RateEstimatorTest, AStallFallsToZeroAndTheTimeLeftBecomesUnknown) {
  RateEstimator estimator;
  const int64_t total = 100 * kMiB;
  for (const Report& r : steady(kMiB, 4)) estimator.Add(r.seconds, r.done, total);
  RateEstimate e;
  for (int s = 5; s <= 8; ++s) e = estimator.Add(s, 4 * kMiB, total);
  EXPECT_EQ(e.bytesPerSecond, 0);
  EXPECT_LT(e.remainingSeconds, 0);
  // Bytes again: the rate is the new one's within the window.
  e = estimator.Add(9, 5 * kMiB, total);
  EXPECT_NEAR(e.bytesPerSecond, kMiB / 3.0, 1);
  EXPECT_GE(e.remainingSeconds, 0);
}

TEST(RateEstimatorTest, FewerBytesThanBeforeStartAfreshAndTheEndIsZeroLeft) {
  RateEstimator estimator;
  for (const Report& r : steady(kMiB, 3)) estimator.Add(r.seconds, r.done, 10 * kMiB);
  // Another route took the job over from the start of a file.
  RateEstimate e = estimator.Add(4, kMiB / 2, 10 * kMiB);
  EXPECT_LT(e.bytesPerSecond, 0);
  EXPECT_LT(e.remainingSeconds, 0);
  e = estimator.Add(5, 10 * kMiB, 10 * kMiB);
  EXPECT_EQ(e.remainingSeconds, 0);
  // Reports with (almost) no time between them carry no sample.
  RateEstimator same;
  same.Add(1, 0, 100);
  EXPECT_LT(same.Add(1, 50, 100).bytesPerSecond, 0);
  EXPECT_LT(same.Add(1.01, 60, 100).bytesPerSecond, 0);
}

}  // namespace
