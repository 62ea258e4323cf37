/*
 * Runs the service log against a temporary engine folder and compares the file's text, time prefix
 * and line endings included, with what was expected. The fixture pins the time zone to UTC and
 * swaps in a manual clock, so a line's prefix depends on nothing outside the test. The later tests
 * make the log's path unusable, by a read-only file or by something else under its name, and
 * expect the lines to be dropped and logging to work again afterwards.
 */
#include "downloadlib/base/ServiceLog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "downloadlib/engine/paths/CGetPath_V32.h"
#include "sys/Clock.h"
#include "tests/downloadlib/LibTestSupport.h"
#include "tests/support/PlantedName.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

class ServiceLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    libtest::useTemporaryEngineFolder();
    setenv("TZ", "UTC", 1);
    // The C library takes up the changed TZ here; local time could otherwise stay in the zone read
    // earlier.
    tzset();
    sys::setClockForTesting(&clock_);
    // The log's path lies under the engine folder, so this must follow the redirection above.
    // Tests begin with neither the config folder nor a log.
    fs::remove_all(fs::path(servicelog::LogPath()).parent_path());
  }
  // The clock is a member of the fixture, so the global pointer to it is cleared before the
  // fixture is destroyed.
  void TearDown() override { sys::setClockForTesting(nullptr); }

  static std::string contents() { return testsupport::readAll(servicelog::LogPath()); }

  // 2023-11-14 12:00:00 UTC, a Tuesday.
  sys::ManualClock clock_{{1699963200, 0}};
};

TEST_F(ServiceLogTest, LogLivesInTheConfigFolderOfTheEngineFolder) {
  EXPECT_EQ(servicelog::LogPath(), EngineFolderPath() + "config/service.log");
}

struct PrefixCase {
  int64_t seconds;
  const char* text;
};

TEST_F(ServiceLogTest, TimeIsTheClassic24CharacterLocalText) {
  // The sums add a time of day to midnight UTC: 9 * 3600 + 5 * 60 + 3 = 32703 seconds gives
  // 09:05:03.
  const PrefixCase cases[] = {
      {1796601600 + 9 * 3600 + 5 * 60 + 3, "[Mon Dec  7 09:05:03 2026] "},  // one-digit day, right-aligned
      {1699963200, "[Tue Nov 14 12:00:00 2023] "},
      {1709164800 + 23 * 3600 + 59 * 60 + 59, "[Thu Feb 29 23:59:59 2024] "},
      {946684800, "[Sat Jan  1 00:00:00 2000] "},
  };
  for (const PrefixCase& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string prefix = servicelog::LinePrefix(c.seconds);
    EXPECT_EQ(prefix, c.text);
    // Two brackets and the trailing space make up the 3.
    EXPECT_EQ(prefix.size(), 24u + 3u);
  }
}

TEST_F(ServiceLogTest, ResetCreatesTheMissingFoldersAndEmptiesTheLog) {
  ASSERT_FALSE(fs::exists(fs::path(servicelog::LogPath()).parent_path()));
  servicelog::ResetLog();
  ASSERT_TRUE(fs::exists(servicelog::LogPath()));
  EXPECT_EQ(contents(), "");

  servicelog::WriteLine("first start");
  servicelog::ResetLog();
  servicelog::WriteLine("[MeshloadLib] Initialize");
  EXPECT_EQ(contents(), "[Tue Nov 14 12:00:00 2023] [MeshloadLib] Initialize\r\n");
}

TEST_F(ServiceLogTest, LinesAppendWithTheClockTimeAndCrLf) {
  servicelog::ResetLog();
  servicelog::WriteLine("one");
  // 61 seconds carry into the minutes: 12:00:00 becomes 12:01:01.
  clock_.advanceMs(61'000);
  servicelog::WriteFormatted("[MeshloadLib] Initialize Failed : %d", LIB_ERR_FAILED);
  EXPECT_EQ(contents(),
            "[Tue Nov 14 12:00:00 2023] one\r\n"
            "[Tue Nov 14 12:01:01 2023] [MeshloadLib] Initialize Failed : 517\r\n");
}

TEST_F(ServiceLogTest, FormattedMessagesOfEveryLengthAreWrittenInFull) {
  // 511 characters fit the stack buffer with the terminator; 512 and more do not.
  for (size_t length : {0u, 1u, 511u, 512u, 513u, 5000u}) {
    SCOPED_TRACE(length);
    servicelog::ResetLog();
    const std::string message(length, 'x');
    servicelog::WriteFormatted("%s", message.c_str());
    EXPECT_EQ(contents(), "[Tue Nov 14 12:00:00 2023] " + message + "\r\n");
  }
}

// Makes the log file unwritable even for root (chmod alone does not stop root).
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(std::string path) : path_(std::move(path)) {
    fs::permissions(path_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Root can still open the file after the chmod, so the immutable attribute is tried next. Both
    // can fail, so callers must check writable().
    if (writable()) immutable_ = std::system(("chattr +i '" + path_ + "' 2>/dev/null").c_str()) == 0;
  }
  ~ReadOnlyFile() {
    // The attribute goes first, since an immutable file refuses a change of its permissions.
    if (immutable_) std::system(("chattr -i '" + path_ + "' 2>/dev/null").c_str());
    fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
  }
  // Append mode lets the probe open the file without truncating it.
  bool writable() const { return std::ofstream(path_, std::ios::app).is_open(); }

 private:
  std::string path_;
  bool immutable_ = false;
};

TEST_F(ServiceLogTest, AReadOnlyLogLosesLinesSilently) {
  servicelog::ResetLog();
  servicelog::WriteLine("kept");
  const std::string before = contents();
  {
    ReadOnlyFile readOnly(servicelog::LogPath());
    // The skip returns from the test, and the destructor still restores the file.
    if (readOnly.writable()) GTEST_SKIP() << "cannot make a file read-only here";
    servicelog::WriteLine("lost");
    servicelog::WriteFormatted("lost %d", 2);
    servicelog::ResetLog();
    EXPECT_EQ(contents(), before);
  }
  servicelog::WriteLine("back");
  EXPECT_EQ(contents(), before + "[Tue Nov 14 12:00:00 2023] back\r\n");
}

TEST_F(ServiceLogTest, WhatOthersPutUnderTheLogsNameGetsNoLine) {
  using testsupport::Planted;
  const Planted planted[] = {Planted::LinkToOutsideFile, Planted::DanglingLink, Planted::HardLinkToOutsideFile,
                             Planted::Fifo, Planted::Folder};
  for (const Planted what : planted) {
    SCOPED_TRACE(static_cast<int>(what));
    fs::remove_all(fs::path(servicelog::LogPath()).parent_path());
    fs::create_directories(fs::path(servicelog::LogPath()).parent_path());
    testsupport::OutsideFolder outside;
    outside.plant(what, servicelog::LogPath());
    // A FIFO would block a writer that waits for a reader.
    servicelog::ResetLog();
    servicelog::WriteLine("not here");
    servicelog::WriteFormatted("nor %s", "here");
    outside.expectUntouched();
  }
  // The log itself goes on as before once the name is free.
  fs::remove_all(servicelog::LogPath());
  // Without a ResetLog before it, WriteLine has to create the missing file itself.
  servicelog::WriteLine("back");
  EXPECT_EQ(contents(), "[Tue Nov 14 12:00:00 2023] back\r\n");
}

}  // namespace
