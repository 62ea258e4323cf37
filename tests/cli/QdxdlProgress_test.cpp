// The live progress line of qdxdl: its fields, and cutting it to the terminal's
// width without splitting a character.
#include "cli/QdxdlProgress.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

JobProgressInfo progress(const char* name, int index, int64_t done, int64_t total, int32_t speed,
                         int64_t elapsed, int64_t remaining) {
  JobProgressInfo info{};
  std::strncpy(info.fileName, name, sizeof info.fileName - 1);
  info.fileIndex = index;
  info.done = done;
  info.total = total;
  info.speed = speed;
  info.elapsed = elapsed;
  info.remaining = remaining;
  return info;
}

TEST(QdxdlProgress, TheLineNamesTheFileCountsFromOneAndWaitsForASpeedBeforeEstimating) {
  EXPECT_EQ(FormatProgressLine(progress("data1.pak", 1, 1536, 3 * 1048576, 1048576, 61, 2), 3),
            "data1.pak [2/3]  1.50 KB / 3.00 MB  elapsed 00:01:01  left 00:00:02  1.00 MB/Sec");
  EXPECT_EQ(FormatProgressLine(progress("a", 0, 0, 0, 0, 0, 99), 1),
            "a [1/1]  0 Bytes / 0 Bytes  elapsed 00:00:00  left --:--:--  0.0 Bytes");
}

TEST(QdxdlProgress, ALineIsCutToTheColumnsByCharacterNotByByte) {
  const std::string line = "\xe9\x81\x8a\xe6\x88\xb2.pak [1/1]";  // two CJK characters, then ASCII
  EXPECT_EQ(FitToColumns(line, 1), "\xe9\x81\x8a");
  EXPECT_EQ(FitToColumns(line, 6), "\xe9\x81\x8a\xe6\x88\xb2.pak");
  EXPECT_EQ(FitToColumns(line, 200), line);
  EXPECT_EQ(FitToColumns(line, 0), line);
  EXPECT_EQ(FitToColumns(line, -3), line);
  EXPECT_EQ(FitToColumns("", 5), "");
}

}  // namespace
