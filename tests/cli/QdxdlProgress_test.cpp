// The live progress line of qdxdl: its fields, and cutting it to the terminal's
// width without splitting a character.
#include "cli/QdxdlProgress.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// index counts from zero, as the fields do; the line under test adds one, so index 1 of 3 shows as
// [2/3].
JobProgressInfo progress(const char* name, int index, int64_t done, int64_t total, int32_t speed,
                         int64_t elapsed, int64_t remaining) {
  JobProgressInfo info{};
  // Copying at most one byte less than the field holds keeps the last byte at the zero that info{}
  // gave it. strncpy writes no terminator when it fills its limit.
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
  // 1536 / 1024 gives 1.50 KB, 3 * 1048576 gives 3.00 MB, and 61 seconds become 00:01:01.
  EXPECT_EQ(FormatProgressLine(progress("data1.pak", 1, 1536, 3 * 1048576, 1048576, 61, 2), 3),
            "data1.pak [2/3]  1.50 KB / 3.00 MB  elapsed 00:01:01  left 00:00:02  1.00 MB/Sec");
  // Speed 0 overrules the 99 seconds passed in: the time left shows dashes.
  EXPECT_EQ(FormatProgressLine(progress("a", 0, 0, 0, 0, 0, 99), 1),
            "a [1/1]  0 Bytes / 0 Bytes  elapsed 00:00:00  left --:--:--  0.0 Bytes");
}

TEST(QdxdlProgress, ALineIsCutToTheColumnsByCharacterNotByByte) {
  const std::string line = "\xe9\x81\x8a\xe6\x88\xb2.pak [1/1]";  // two CJK characters, then ASCII
  // One column still yields three bytes, the whole first character.
  EXPECT_EQ(FitToColumns(line, 1), "\xe9\x81\x8a");
  // Each CJK character counts as one: two of them and the four of ".pak" make six, though they
  // take ten bytes.
  EXPECT_EQ(FitToColumns(line, 6), "\xe9\x81\x8a\xe6\x88\xb2.pak");
  EXPECT_EQ(FitToColumns(line, 200), line);
  // A width of zero or less means no cutting, not an empty line.
  EXPECT_EQ(FitToColumns(line, 0), line);
  EXPECT_EQ(FitToColumns(line, -3), line);
  EXPECT_EQ(FitToColumns("", 5), "");
}

TEST(QdxdlProgress, AnUnknownTimeLeftShowsDashes) {
  // The speed is 100 here, so the dashes come from the -1 alone.
  EXPECT_EQ(FormatProgressLine(progress("a", 0, 1, 2, 100, 1, -1), 1),
            "a [1/1]  1 Bytes / 2 Bytes  elapsed 00:00:01  left --:--:--  100 Bytes");
}

TEST(QdxdlProgress, EngineStepsAndSharingAreToldInWords) {
  struct Case {
    EngineStatus status;
    const char* line;
  };
  // 1 << 20 is 1.00 MB. The second case has a total of 0, which drops the "/ total" part.
  const Case cases[] = {
      {{EngineStep::Updating, 1 << 20, 3 << 20, EngineUnavailableReason::None},
       "updating the download engine: 1.00 MB / 3.00 MB"},
      {{EngineStep::Updating, 512, 0, EngineUnavailableReason::None}, "updating the download engine: 512 Bytes"},
      {{EngineStep::Starting, 0, 0, EngineUnavailableReason::None}, "starting the download engine"},
      {{EngineStep::TookJob, 0, 0, EngineUnavailableReason::None}, "the download engine has taken the download"},
      {{EngineStep::GaveBack, 0, 0, EngineUnavailableReason::None},
       "the download engine gave the download back; downloading directly"},
      {{EngineStep::Unavailable, 0, 0, EngineUnavailableReason::UpdateFailed},
       "the download engine is unavailable (it could not be updated or started); downloading directly"},
      {{EngineStep::Unavailable, 0, 0, EngineUnavailableReason::FolderUnusable},
       "the download engine is unavailable (its folder cannot be used); downloading directly"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatEngineStatus(c.status), c.line);

  EXPECT_EQ(FormatSharingSummary({48, 52, 96 << 20}), "from other players 48 %, sent 96.00 MB");
  // Something sent is enough for a summary, even at 0 % from other players.
  EXPECT_EQ(FormatSharingSummary({0, 100, 1024}), "from other players 0 %, sent 1.00 KB");
  EXPECT_EQ(FormatSharingSummary({0, 100, 0}), "") << "nothing to or from other players: nothing told";
  EXPECT_EQ(FormatSharingSummary({}), "");
}

}  // namespace
