#include "app/common/DisplayFormat.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

constexpr double kKiB = 1024.0;
constexpr double kTiB = kKiB * kKiB * kKiB * kKiB;

TEST(FormatByteSize, UsesBinaryUnitsWithPrintfRounding) {
  struct Case {
    double bytes;
    const char* text;
  };
  const Case cases[] = {
      {0, "0 Bytes"},
      {1023, "1023 Bytes"},
      {1023.4, "1023 Bytes"},
      {1023.6, "1024 Bytes"},           // rounds up yet stays in bytes: the test is on the value
      {-5, "-5 Bytes"},                 // negative values are below 1024 too
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {1048575, "1024.00 KB"},          // 1023.999 KB rounds at two decimals
      {1048576, "1.00 MB"},
      {1.5 * kKiB * kKiB * kKiB, "1.50 GB"},
      {kTiB, "1.00 TB"},
      {1023 * kTiB, "1023.00 TB"},
      {1024 * kTiB, ""},                // beyond the largest unit
      {1e30, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatByteSize(c.bytes), c.text) << c.bytes;
}

TEST(FormatByteRate, HasNoRateSuffixBelowOneKilobyteAndZeroTextAtBothEnds) {
  struct Case {
    double rate;
    const char* text;
  };
  const Case cases[] = {
      {0, "0.0 Bytes"},
      {-1, "0.0 Bytes"},
      {0.4, "0 Bytes"},
      {500, "500 Bytes"},
      {1023, "1023 Bytes"},
      {1024, "1.00 KB/Sec"},
      {2048, "2.00 KB/Sec"},
      {393216, "384.00 KB/Sec"},
      {100 * kKiB * kKiB, "100.00 MB/Sec"},
      {2 * kKiB * kKiB * kKiB, "2.00 GB/Sec"},
      {5 * kTiB, "5.00 TB/Sec"},
      {1024 * kTiB, "0.0 Bytes"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatByteRate(c.rate), c.text) << c.rate;
}

TEST(FormatDuration, ShowsHoursWithinTheDay) {
  struct Case {
    std::int64_t seconds;
    const char* text;
  };
  const Case cases[] = {
      {0, "00:00:00"},
      {59, "00:00:59"},
      {3725, "01:02:05"},
      {86399, "23:59:59"},
      {86400, "00:00:00"},      // a whole day is not shown
      {90000, "01:00:00"},      // one day and one hour
      {100LL * 86400 + 5, "00:00:05"},
      {INT64_C(1) << 40, "00:36:16"},  // far past 32 bits, still in range
      {-1, "00:00:00"},         // an overshot estimate is not shown as garbage
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDuration(c.seconds), c.text) << c.seconds;
}

}  // namespace
