/*
 * Checks the settings store by three routes: built-in defaults, direct sets and a settings file,
 * with the port and download limit also read back as numbers. The free functions share one state
 * across the process, so the fixture resets it after each test and no value reaches the next.
 */
#include "ndx/nodrixqos/util/utSettings.h"

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace {

class SettingsTest : public ::testing::Test {
 protected:
  void TearDown() override { utResetSettings(); }
};

TEST_F(SettingsTest, DefaultsHoldUntilSetAndComeBackOnReset) {
  const std::string referer = utGetSetting(utSetting::RefererUrl);
  EXPECT_EQ(referer.rfind("http://", 0), 0u) << "an absolute http URL";
  utSetSetting(utSetting::RelayHost, "");
  EXPECT_EQ(utGetSetting(utSetting::RelayHost), "") << "an empty value is a value";
  utResetSettings();
  EXPECT_FALSE(utGetSetting(utSetting::RelayHost).empty());
}

TEST_F(SettingsTest, SettingsFileOverridesByNameAndRefusesUnknownNames) {
  testsupport::TempDir dir;
  // The comment and blank lines are skipped, and the spaces and carriage return around the referer
  // must not end up in its value.
  testsupport::writeAll(dir.file("ok.conf"), "# local servers\n\n  referer = http://127.0.0.1:8080/ \r\nrelay-host=\n");
  std::string error;
  ASSERT_TRUE(utLoadSettingsFile(dir.file("ok.conf"), &error)) << error;
  EXPECT_EQ(utGetSetting(utSetting::RefererUrl), "http://127.0.0.1:8080/");
  EXPECT_EQ(utGetSetting(utSetting::RelayHost), "");

  testsupport::writeAll(dir.file("bad.conf"), "referer=x\nrefferer=y\n");
  EXPECT_FALSE(utLoadSettingsFile(dir.file("bad.conf"), &error));
  // The unknown name stands on the second line, and the error must say so.
  EXPECT_NE(error.find(":2:"), std::string::npos) << error;
  EXPECT_FALSE(utLoadSettingsFile(dir.file("missing.conf"), &error));
}

TEST_F(SettingsTest, EnginePortIsCheckedInFilesAndFallsBackToTheDefault) {
  EXPECT_EQ(utEnginePort(), 38006);
  testsupport::TempDir dir;
  std::string error;
  for (const char* bad : {"0", "65536", "80x", "", "-1", "123456"}) {
    testsupport::writeAll(dir.file("port.conf"), std::string("engine-port=") + bad + "\n");
    EXPECT_FALSE(utLoadSettingsFile(dir.file("port.conf"), &error)) << bad;
    // Set directly, the same text must not get through as a port either: the reader gives the
    // default.
    utSetSetting(utSetting::EnginePort, bad);
    EXPECT_EQ(utEnginePort(), 38006) << bad;
  }
  testsupport::writeAll(dir.file("port.conf"), "engine-port=65535\n");
  ASSERT_TRUE(utLoadSettingsFile(dir.file("port.conf"), &error)) << error;
  EXPECT_EQ(utEnginePort(), 65535);
}

TEST_F(SettingsTest, DownloadLimitIsKiBPerSecondAndZeroOrAnythingElseIsNone) {
  EXPECT_EQ(utDownloadLimitBytes(), 0u);
  // 4194303 * 1024 is 4294966272, which still fits in 32 bits; 4194304 * 1024 would be 2^32, so it
  // counts as no limit.
  const std::pair<const char*, uint32_t> cases[] = {
      {"0", 0}, {"1", 1024}, {"200", 204800}, {"4194303", 4194303u * 1024}, {"4194304", 0}, {"-1", 0}, {"5k", 0}, {"", 0},
  };
  for (const auto& [text, bytes] : cases) {
    utSetSetting(utSetting::DownloadLimit, text);
    EXPECT_EQ(utDownloadLimitBytes(), bytes) << text;
    // Zero bytes can mean a valid "0" or refused text, so "0" is tested by name.
    EXPECT_EQ(utSettingValueValid(utSetting::DownloadLimit, text, nullptr), bytes > 0 || std::string(text) == "0")
        << text;
  }
}

}  // namespace
