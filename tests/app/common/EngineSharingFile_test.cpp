/*
 * Checks the text rules of the engine's sharing settings and their way to disk and back.
 * SetSettingLines and the value checks run on plain strings, while WriteEngineSharingChoice and
 * ReadEngineSharingChoice work on qdx-engine.conf under a temporary folder made anew in each test
 * that needs one. An unset optional stands for no choice, in writing as in reading, and differs
 * from a value such as "0".
 */
#include "app/common/EngineSharingFile.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "sys/File.h"
#include "tests/support/TempDir.h"

namespace {

TEST(EngineSharingFile, SettingLinesReplaceTheLastOfANameAndKeepTheRest) {
  struct Case {
    const char* what;
    std::string text;
    std::string out;
  };
  // A name already there is replaced at its last line, and a missing one is added at the end in
  // the order given. With peer-sharing=lan, x=1, peer-sharing=on, the first line goes, the third
  // becomes off and upload-limit=20% follows. CR LF comes out as LF.
  const Case cases[] = {
      {"an empty file gets the lines", "", "peer-sharing=off\nupload-limit=20%\n"},
      {"lines in place, others kept", "# mine\r\npeer-sharing = on\nshare-after-job=9\nupload-limit=5\n",
       "# mine\npeer-sharing=off\nshare-after-job=9\nupload-limit=20%\n"},
      {"an earlier line of the name goes", "peer-sharing=lan\nx=1\npeer-sharing=on\n",
       "x=1\npeer-sharing=off\nupload-limit=20%\n"},
      {"a comment naming it stays", "#peer-sharing=on\n", "#peer-sharing=on\npeer-sharing=off\nupload-limit=20%\n"},
      {"a last line without its end", "x=1", "x=1\npeer-sharing=off\nupload-limit=20%\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SetSettingLines(c.text, {{"peer-sharing", "off"}, {"upload-limit", "20%"}}), c.out) << c.what;
  }
}

TEST(EngineSharingFile, ValuesAreThoseTheEngineTakes) {
  for (const char* good : {"on", "lan", "off"}) EXPECT_TRUE(IsSharingMode(good)) << good;
  for (const char* bad : {"", "ON", "lan ", "yes"}) EXPECT_FALSE(IsSharingMode(bad)) << bad;
  for (const char* good : {"1%", "80%", "1000%", "1", "4096"}) EXPECT_TRUE(IsUploadLimit(good)) << good;
  // The last value has twenty digits and is more than 64 bits can hold, so a check for digits
  // alone would let it through. Zero is refused here, unlike in a download limit, where it means
  // none.
  for (const char* bad : {"", "0", "0%", "1001%", "-5", "5 %", "%", "12k", "99999999999999999999"}) {
    EXPECT_FALSE(IsUploadLimit(bad)) << bad;
  }
}

TEST(EngineSharingFile, TheChoiceIsWrittenIntoAFolderMadeForIt) {
  testsupport::TempDir dir;
  const std::string folder = dir.file("data/Tavrel/qdxDownloadV32");
  std::string error;
  // A choice with no field set must succeed and still leave the disk alone, so this check has to
  // come before the first real write.
  ASSERT_TRUE(WriteEngineSharingChoice(folder, {}, &error)) << error;
  EXPECT_FALSE(sys::folderExists(folder)) << "nothing to write makes nothing";
  ASSERT_TRUE(WriteEngineSharingChoice(folder, {std::string("lan"), std::nullopt, std::nullopt}, &error)) << error;
  std::string text;
  ASSERT_EQ(sys::readFile(folder + "/qdx-engine.conf", text), sys::FileError::Ok);
  EXPECT_EQ(text, "peer-sharing=lan\n");
  EXPECT_FALSE(sys::fileExists(folder + "/qdx-engine.conf.new"));

  // A file where the folder should be.
  EXPECT_FALSE(WriteEngineSharingChoice(dir.file("data/Tavrel/qdxDownloadV32/qdx-engine.conf/x"),
                                        {std::string("off"), std::nullopt, std::nullopt}, &error));
  EXPECT_FALSE(error.empty());
}

TEST(EngineSharingFile, DownloadLimitsAreKiBPerSecondWithZeroOrOffForNone) {
  // An empty optional marks refused text, while "0" is a valid result. "0100" is read as decimal
  // and loses its leading zero.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"0", "0"},         {"off", "0"},      {"1", "1"},   {"0100", "100"}, {"4194303", "4194303"},
      {"4194304", {}},    {"-1", {}},        {"", {}},     {"10k", {}},     {"OFF", {}},
      {" 5", {}},         {"1.5", {}},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(DownloadLimitValue(text), value) << text;
}

TEST(EngineSharingFile, TheChoiceReadBackIsTheLastUsableLineOfEachName) {
  testsupport::TempDir dir;
  EXPECT_FALSE(ReadEngineSharingChoice(dir.str()).sharing) << "no file, no choice";
  std::string error;
  ASSERT_TRUE(WriteEngineSharingChoice(dir.str(), {std::string("lan"), std::string("50%"), std::string("300")}, &error));
  EngineSharingChoice read = ReadEngineSharingChoice(dir.str());
  EXPECT_EQ(read.sharing, "lan");
  EXPECT_EQ(read.uploadLimit, "50%");
  EXPECT_EQ(read.downloadLimit, "300");
  // This replaces the file written above, so the earlier 50% and 300 cannot show through. The
  // spaces around the name and value and the CR are dropped in reading.
  testsupport::writeAll(dir.file("qdx-engine.conf"), "peer-sharing = off \r\nupload-limit=0\ndownload-limit=fast\n");
  read = ReadEngineSharingChoice(dir.str());
  EXPECT_EQ(read.sharing, "off");
  EXPECT_FALSE(read.uploadLimit) << "a value the engine would not take";
  EXPECT_FALSE(read.downloadLimit);
}

}  // namespace
