// The source-health rules and the repeated-line counting, on a manual clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "localengine/RepeatedLines.h"
#include "localengine/SourceHealth.h"
#include "sys/Clock.h"

namespace {

using localengine::RepeatedLines;
using localengine::SourceHealth;

const std::string kA = "http://a.example/f.bin";
const std::string kB = "http://b.example/f.bin";

// BadPiece and Drop answer true only on the call that drops the seed, so a caller can act on the
// drop exactly once. Dropped gives the lasting state.
TEST(SourceHealthTest, SeedsAreDroppedForBadPiecesOrAtOnce) {
  SourceHealth health(0);
  EXPECT_FALSE(health.BadPiece(kA));
  EXPECT_FALSE(health.BadPiece(kA));
  EXPECT_FALSE(health.BadPiece(kB)) << "counted per seed";
  EXPECT_TRUE(health.BadPiece(kA)) << "the third bad piece drops it";
  EXPECT_TRUE(health.Dropped(kA));
  EXPECT_FALSE(health.BadPiece(kA)) << "dropped once";
  EXPECT_FALSE(health.Dropped(kB));
  EXPECT_TRUE(health.Drop(kB));
  EXPECT_FALSE(health.Drop(kB));
  EXPECT_TRUE(health.Dropped(kB));
}

// Stalled keeps state between calls, so the steps of a case build on each other and each case gets
// a new clock and a new SourceHealth.
TEST(SourceHealthTest, FileWithoutProgressForTheBoundIsStalled) {
  constexpr int64_t kBound = SourceHealth::kNoProgressGiveBackMs;
  struct Step {
    int64_t atMs;
    int64_t bytes;
    bool waiting;
    bool stalled;
  };
  // Progress means passing the highest count so far. In the bad-piece case 500 is reached at 1000
  // ms, and the return to 500 at 30000 ms is not new, so the bound runs out at kBound + 1000. In
  // the waiting case the bound starts at the last waiting step: 2 * kBound - 2 plus kBound is 3 *
  // kBound - 2, and one millisecond earlier is still too soon.
  const struct Case {
    const char* sentence;
    std::vector<Step> steps;
  } cases[] = {
      {"a file that never gets a byte is stalled at the bound, not before",
       {{1000, 0, false, false}, {kBound - 1, 0, false, false}, {kBound, 0, false, true}}},
      {"each new byte starts the bound again",
       {{kBound - 1, 10, false, false}, {2 * kBound - 2, 10, false, false}, {2 * kBound - 1, 10, false, true}}},
      {"bytes lost to a bad piece and fetched again are no progress",
       {{1000, 500, false, false}, {2000, 200, false, false}, {30000, 500, false, false},
        {kBound + 1000, 499, false, true}}},
      {"waiting for the network or the player does not count",
       {{kBound - 1, 0, true, false}, {2 * kBound - 2, 0, true, false}, {3 * kBound - 3, 0, false, false},
        {3 * kBound - 2, 0, false, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sentence);
    sys::ManualMonotonicClock clock(0);
    SourceHealth health(clock.nowMs());
    for (const Step& s : c.steps) {
      // Steps hold absolute times while the clock takes a difference, so they must be listed in
      // rising order.
      clock.advanceMs(s.atMs - clock.nowMs());
      EXPECT_EQ(health.Stalled(clock.nowMs(), s.bytes, s.waiting), s.stalled) << "at " << s.atMs << " ms";
    }
  }
}

TEST(RepeatedLinesTest, RepeatsWithinAnIntervalBecomeOneCountedLine) {
  constexpr int64_t kInterval = RepeatedLines::kIntervalMs;
  sys::ManualMonotonicClock clock(0);
  RepeatedLines lines;
  EXPECT_EQ(lines.Add(clock.nowMs(), "x"), "x") << "the first is written at once";
  EXPECT_EQ(lines.Add(clock.nowMs(), "y"), "y") << "kinds are apart";
  // The 74 repeats end at 7400 ms, inside the interval. An empty answer means the line was
  // counted, not written.
  for (int i = 0; i < 74; ++i) {
    clock.advanceMs(100);
    EXPECT_EQ(lines.Add(clock.nowMs(), "x"), "");
  }
  EXPECT_TRUE(lines.Due(kInterval - 1).empty());
  // The count leaves out the first line, which was already written: 75 were added, 74 are
  // reported.
  EXPECT_EQ(lines.Due(kInterval), std::vector<std::string>{"x (74 times)"}) << "y did not repeat";
  EXPECT_EQ(lines.Add(kInterval + 5, "x"), "") << "still within x's next interval";
  EXPECT_EQ(lines.Due(2 * kInterval), std::vector<std::string>{"x (1 times)"});
  EXPECT_TRUE(lines.Due(3 * kInterval).empty()) << "a quiet interval ends the kind";
  EXPECT_EQ(lines.Add(3 * kInterval, "x"), "x") << "written at once again";
  EXPECT_EQ(lines.Add(3 * kInterval + 1, "x"), "");
  // The last argument reports the pending count without waiting, here 2 ms into the interval.
  EXPECT_EQ(lines.Due(3 * kInterval + 2, true), std::vector<std::string>{"x (1 times)"}) << "all, at the end";
}

}  // namespace
