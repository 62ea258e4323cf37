// The engine's upload cap from its download rate: the best ten-second mean and
// the settings' rules, fed second by second on a manual clock.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "localengine/UploadCap.h"
#include "sys/Clock.h"

namespace {

using localengine::SharingSettings;
using localengine::UploadCap;

constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = 1024 * kKiB;

// Seconds of one download rate: how many, the rate, whether a job downloads,
// whether a job is at the slow rate.
struct Seconds {
  int count;
  // Bytes per second. The clock moves one second for each call, so the same number also serves as
  // the byte count handed to Update.
  int64_t rate;
  bool active = true;
  bool slow = false;
};

// One row holds the settings text, the seconds fed in order, and the cap and best rate expected
// after the last of them.
struct Case {
  const char* sentence;
  // Text for SharingSettings::Parse. The rows with an empty text expect a share of 80 percent.
  const char* settings;
  std::vector<Seconds> seconds;
  int64_t cap;
  int64_t bestRate;
};

TEST(UploadCapTest, TheCapFollowsTheBestTenSecondMeanAndTheSettings) {
  const int64_t slow = SharingSettings::kSlowRate;
  // Example of the mean: nine seconds at 0 and one at 10 MiB give 10 / 10 = 1 MiB, and a share of
  // 100% makes that the cap. A percentage is taken of the slow rate when the best mean is lower,
  // so 10 KiB/s leaves the cap at 80% of the slow rate while bestRate still reports 10 KiB.
  const Case cases[] = {
      {"a percentage rests on the slow rate before any download", "", {}, slow * 80 / 100, 0},
      {"a percentage takes its share of a steady download rate", "", {{12, 2 * kMiB}}, 2 * kMiB * 80 / 100, 2 * kMiB},
      {"a dip after a fast stretch keeps the best mean", "upload-limit=50%\n", {{10, 2 * kMiB}, {20, 100 * kKiB}},
       kMiB, 2 * kMiB},
      {"one fast second among nine idle ones counts for a tenth", "upload-limit=100%\n",
       {{9, 0}, {1, 10 * kMiB}}, kMiB, kMiB},
      {"seconds without a downloading job are not samples", "upload-limit=100%\n",
       {{1, 4 * kMiB}, {5, 0, false}, {1, 4 * kMiB}}, 4 * kMiB, 4 * kMiB},
      {"an engine that only shares keeps the player's share of its best rate", "",
       {{10, 2 * kMiB}, {3, 0, false}}, 2 * kMiB * 80 / 100, 2 * kMiB},
      {"an engine that only shares keeps a share above the whole rate", "upload-limit=150%\n",
       {{10, 2 * kMiB}, {1, 0, false}}, 3 * kMiB, 2 * kMiB},
      {"a download starting again brings the share back", "", {{10, 2 * kMiB}, {1, 0, false}, {1, 2 * kMiB}},
       2 * kMiB * 80 / 100, 2 * kMiB},
      {"an engine that only shares keeps a fixed cap", "upload-limit=1000\n", {{10, 8 * kMiB}, {1, 0, false}},
       1000 * kKiB, 8 * kMiB},
      {"a rate below the slow rate leaves the cap on the slow rate", "", {{10, 10 * kKiB}}, slow * 80 / 100,
       10 * kKiB},
      {"a job at the slow rate caps the share of the slow rate, whatever was measured", "",
       {{10, 4 * kMiB}, {1, 4 * kMiB, true, true}}, slow * 80 / 100, 4 * kMiB},
      {"a fixed cap ignores the download rate", "upload-limit=1000\n", {{10, 8 * kMiB}}, 1000 * kKiB, 8 * kMiB},
      {"a fixed cap above the slow rate is bounded by it while a job is slow", "upload-limit=1000\n",
       {{3, kMiB, true, true}}, std::min<int64_t>(1000 * kKiB, slow), kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sentence);
    std::vector<std::string> problems;
    UploadCap cap(SharingSettings::Parse(c.settings, &problems));
    // A settings text that does not parse cleanly ends the whole test here, so the rows after it
    // do not run.
    ASSERT_TRUE(problems.empty());
    sys::ManualMonotonicClock clock;
    // The first call only starts the clock: no rate is known yet.
    int64_t last = cap.Update(clock.nowMs(), 0, true, false).value_or(-1);
    // The first call has to return the starting cap. An empty result would leave -1 in last and
    // fail here.
    EXPECT_EQ(last, cap.Initial());
    for (const Seconds& s : c.seconds) {
      for (int i = 0; i < s.count; ++i) {
        clock.advanceMs(1000);
        // An empty result means the cap is unchanged, so last keeps the newest cap returned and is
        // what the row is judged by.
        if (const std::optional<int64_t> next = cap.Update(clock.nowMs(), s.rate, s.active, s.slow)) {
          EXPECT_NE(*next, last) << "a cap that stays is not returned again";
          last = *next;
        }
      }
    }
    EXPECT_EQ(last, c.cap);
    EXPECT_EQ(cap.bestRate(), c.bestRate);
  }
}

// A tick that comes late counts its bytes over the time that passed.
TEST(UploadCapTest, BytesOfALateTickAreSpreadOverItsTime) {
  std::vector<std::string> problems;
  UploadCap cap(SharingSettings::Parse("upload-limit=100%\n", &problems));
  sys::ManualMonotonicClock clock;
  cap.Update(clock.nowMs(), 0, true, false);
  clock.advanceMs(4000);
  // 8 MiB over 4 seconds is 2 MiB/s. Neither the full 8 MiB nor a tenth of it may count as the
  // rate, and at 100% the cap equals the mean.
  EXPECT_EQ(cap.Update(clock.nowMs(), 8 * kMiB, true, false), 2 * kMiB);
  EXPECT_EQ(cap.bestRate(), 2 * kMiB);
}

}  // namespace
