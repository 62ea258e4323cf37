#include "downloadlib/engine/CBinaryExecute_V3.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "downloadlib/base/ServiceLog.h"
#include "downloadlib/engine/paths/CGetPath_V32.h"
#include "ndx/nodrixqos/util/utSettings.h"
#include "sys/Environment.h"
#include "tests/downloadlib/LibTestSupport.h"
#include "tests/support/Nginx.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestEngine.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readAll;
using testsupport::writeAll;

// The permissions replace whatever the file was created with, so by default the script is
// executable for its owner regardless of the umask.
void writeScript(const std::string& path, const std::string& body, fs::perms perms = fs::perms::owner_all) {
  writeAll(path, "#!/bin/sh\n" + body);
  fs::permissions(path, perms, fs::perm_options::replace);
}

// Waits up to twenty seconds for a file that a started program writes last.
std::string waitForFile(const std::string& path) {
  for (int i = 0; i < 2000; ++i) {
    if (fs::exists(path)) return readAll(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A text of its own, so a missing file can't be mistaken for an empty one and reads clearly in a
  // failed comparison.
  return "(no file)";
}

// The engine folder of the test process, emptied, with stand-in pkexec and
// xdg-open first on PATH and the machine's elevation answer restored after.
class CBinaryExecuteTest : public ::testing::Test {
 protected:
  // The switch to the temporary engine folder has to come first: the next steps delete and
  // recreate whatever EngineFolderPath() names.
  void SetUp() override {
    libtest::useTemporaryEngineFolder();
    std::error_code ec;
    fs::remove_all(EngineFolderPath(), ec);
    fs::create_directories(EngineFolderPath());
    servicelog::ResetLog();
    // Copied into a string at once, because the setenv below may invalidate the pointer from
    // getenv. The old PATH stays behind the helpers, since the scripts still need tools such as
    // mv.
    savedPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    fs::create_directories(helpers());
    setenv("PATH", (helpers() + ":" + savedPath_).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", savedPath_.c_str(), 1);
    sys::setElevationPromptsUsedForTesting(std::nullopt);
  }

  std::string helpers() const { return dir_.file("helpers"); }
  // The engine as a script that notes how it was started, then writes marker.
  void installRecordingEngine() {
    // The line is written to marker.tmp and then renamed within the same folder, so waitForFile
    // sees either no marker or a finished one. A start with a port gives "--port 40123|<folder>";
    // one without arguments begins with "|".
    writeScript(EngineExecutablePath(), "echo \"$*|$(pwd)\" > '" + dir_.file("marker.tmp") + "'; mv '" +
                                            dir_.file("marker.tmp") + "' '" + dir_.file("marker") + "'\n");
  }

  testsupport::TempDir dir_;
  std::string savedPath_;
};

TEST(CBinaryExecBase, ElevationOnlyWhereThePromptIsUsedAndTheHostAllowsIt) {
  struct Case {
    bool promptsUsed;
    int permission;
    const char* verb;
  };
  // Only permission 1 together with prompts in use gives "runas"; the row with 2 shows that not
  // just any nonzero permission will do.
  const Case cases[] = {
      {false, 1, "open"},   // a system without elevation prompts (Linux)
      {true, 0, "open"},    // the host withheld the permission
      {true, 1, "runas"},
      {true, 2, "open"},
      {false, 0, "open"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(CBinaryExecBase::VerbFor(c.promptsUsed, c.permission), c.verb)
        << "prompts " << c.promptsUsed << ", permission " << c.permission;
  }
}

TEST_F(CBinaryExecuteTest, WithoutAnExecutableNothingStarts) {
  // SetUp left the engine folder empty, so there is no file to run; Run returns 0 and logs a
  // single line.
  EXPECT_EQ(EngineBinary().Run(1), 0);
  EXPECT_EQ(libtest::libraryLines(), (std::vector<std::string>{"Run Binary (no executable file)"}));
}

TEST_F(CBinaryExecuteTest, TheEngineStartsInItsFolderWithoutArguments) {
  installRecordingEngine();
  writeScript(helpers() + "/pkexec", "echo used > '" + dir_.file("pkexec-used") + "'\n");
  EXPECT_EQ(EngineBinary().Run(1), 1);  // no elevation prompts here: "open"
  // pwd prints the folder without a closing slash, so any are taken off before comparing; a bare
  // "/" would stay.
  std::string folder = EngineFolderPath();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  EXPECT_EQ(waitForFile(dir_.file("marker")), "|" + folder + "\n");
  EXPECT_EQ(libtest::libraryLines(), (std::vector<std::string>{"Execute OK(0)"}));
  EXPECT_FALSE(fs::exists(dir_.file("pkexec-used")));
}

TEST_F(CBinaryExecuteTest, AnotherEnginePortIsTheEngineStartsOnlyArgument) {
  installRecordingEngine();
  // The setting is shared by the process. It is reset as soon as Run returns, since the argument
  // has been handed over by then, and later tests start without it.
  utSetSetting(utSetting::EnginePort, "40123");
  EXPECT_EQ(EngineBinary().Run(1), 1);
  utResetSettings();
  std::string folder = EngineFolderPath();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  EXPECT_EQ(waitForFile(dir_.file("marker")), "--port 40123|" + folder + "\n");
}

TEST_F(CBinaryExecuteTest, ADeclinedElevationIsFollowedByAPlainStart) {
  sys::setElevationPromptsUsedForTesting(true);
  installRecordingEngine();
  writeScript(helpers() + "/pkexec", "exit 126\n");  // the player dismissed the prompt
  EXPECT_EQ(EngineBinary().Run(1), 1);
  EXPECT_NE(waitForFile(dir_.file("marker")), "(no file)");
  // Both attempts are logged in order: the helper's exit code 126 appears as error 1223, then the
  // plain start succeeds. Run's result of 1 speaks for the last attempt.
  EXPECT_EQ(libtest::libraryLines(), (std::vector<std::string>{"Execute Fail(0) " + EngineExecutablePath() + ":1223",
                                                               "Execute OK(1)"}));
}

TEST_F(CBinaryExecuteTest, AnAcceptedElevationRunsTheEngineThroughTheHelper) {
  sys::setElevationPromptsUsedForTesting(true);
  installRecordingEngine();
  // The helper becomes the command it was given, so the marker appears only if Run passed the
  // engine to it correctly. The single "OK(0)" below shows that no second attempt followed.
  writeScript(helpers() + "/pkexec", "exec \"$@\"\n");
  EXPECT_EQ(EngineBinary().Run(1), 1);
  EXPECT_NE(waitForFile(dir_.file("marker")), "(no file)");
  EXPECT_EQ(libtest::libraryLines(), (std::vector<std::string>{"Execute OK(0)"}));
}

TEST_F(CBinaryExecuteTest, AnEngineThatLostItsExecuteBitIsNeverHandedToADocumentOpener) {
  installRecordingEngine();
  fs::permissions(EngineExecutablePath(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  writeScript(helpers() + "/xdg-open", "echo opened > '" + dir_.file("opened") + "'\n");
  EXPECT_EQ(EngineBinary().Run(1), 0);
  EXPECT_EQ(libtest::libraryLines(), (std::vector<std::string>{"Execute Fail(3) " + EngineExecutablePath() + ":5"}));
  // A file's absence can't be waited for, so a program started by mistake gets 200 ms to leave its
  // trace.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(dir_.file("opened")));
  EXPECT_FALSE(fs::exists(dir_.file("marker")));
}

// The engine's process as the system shows it: its own session, streams on the
// null device, none of the library's descriptors, and reaped once it ends.
TEST_F(CBinaryExecuteTest, TheEngineRunsDetachedFromTheLibraryAndIsReaped) {
  if (!testengine::kAvailable) GTEST_SKIP() << "no test engine";
  ASSERT_TRUE(testengine::copyWithVersion(EngineExecutablePath(), "2.0.0.1"));
  const std::string report = dir_.file("report");
  setenv("QDX_TEST_ENGINE_REPORT", report.c_str(), 1);
  setenv("QDX_TEST_ENGINE_PORT", std::to_string(testsupport::Nginx::freePort()).c_str(), 1);
  setenv("QDX_TEST_ENGINE_IDLE_SECONDS", "1", 1);
  // A descriptor the library holds open without close-on-exec.
  std::FILE* held = std::fopen(dir_.file("held-open").c_str(), "w");
  ASSERT_NE(held, nullptr);
  // Permission 0 leads to "open" whatever the system's elevation answer is, so the engine is
  // started directly. It takes the variables set above from the environment.
  ASSERT_EQ(EngineBinary().Run(0), 1);
  const std::vector<std::string> lines = testengine::reportLines(report, 1);
  ASSERT_EQ(lines.size(), 1u);
  // A report line reads "<version> <pid>", split at the first space.
  const std::string pid = lines[0].substr(lines[0].find(' ') + 1);
  EXPECT_EQ(lines[0].substr(0, lines[0].find(' ')), "2.0.0.1");
  const fs::path proc = "/proc/" + pid;
  for (const char* stream : {"0", "1", "2"}) {
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink(proc / "fd" / stream, ec).string(), "/dev/null") << "stream " << stream;
  }
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(proc / "fd", ec)) {
    std::error_code linkError;
    EXPECT_NE(fs::read_symlink(entry.path(), linkError).string(), dir_.file("held-open")) << "inherited descriptor";
  }
  std::fclose(held);
  // Its session is its own: the session field of stat is its own pid.
  const std::string stat = readAll((proc / "stat").string());
  // The program name in stat stands in parentheses and may hold spaces or ")" itself, so reading
  // starts two characters past the last ")". From "42 (my engine) S 1 42 42" that leaves "S 1 42
  // 42": state, parent, group, session.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string state, parent, group, session;
  fields >> state >> parent >> group >> session;
  EXPECT_EQ(session, pid);
  // Idle, it ends by itself, and nothing of it stays behind.
  bool gone = false;
  for (int i = 0; i < 2000 && !gone; ++i) {
    // An ended process keeps its /proc entry until its parent collects it, so the entry's
    // disappearance proves both the exit and the reaping. The wait is at most about 2000 times 10
    // ms, or 20 seconds.
    gone = !fs::exists(proc);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "the ended engine was not reaped";
}

}  // namespace
