/*
 * Starts real shell scripts from a temporary folder and judges each start by the returned error
 * number, the pid, and a file the script writes. The fixture puts a helpers folder at the front of
 * PATH, so a test can plant its own xdg-open or pkexec there and see how it was called. A started
 * program runs on its own, so its result is awaited by polling for text that ends in a newline.
 */
#include "sys/Process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/support/TempDir.h"

namespace {

using testsupport::readAll;
using testsupport::writeAll;

// The interpreter line and the execute bits together make the file startable; tests that need a
// document or a broken program use writeAll instead.
void writeScript(const std::string& path, const std::string& body) {
  writeAll(path, "#!/bin/sh\n" + body);
  chmod(path.c_str(), 0755);
}

// Waits up to ten seconds for a file that a started program writes.
std::string waitForFile(const std::string& path) {
  for (int i = 0; i < 1000; ++i) {
    std::string text = readAll(path);
    // The final newline marks the text as complete. A file that is still empty or half written is
    // polled again, up to 1000 times 10 ms.
    if (!text.empty() && text.back() == '\n') return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "(no file)";
}

// Puts a folder of stand-in helpers (pkexec, xdg-open) first on PATH for one test.
class ShellExecuteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    mkdir(helpers().c_str(), 0755);
    setenv("PATH", (helpers() + ":" + savedPath_).c_str(), 1);
  }
  void TearDown() override { setenv("PATH", savedPath_.c_str(), 1); }

  std::string helpers() const { return dir_.file("helpers"); }
  std::string file(const std::string& name) const { return dir_.file(name); }

  testsupport::TempDir dir_;
  std::string savedPath_;
};

TEST_F(ShellExecuteTest, OpenRunsAnExecutableWithItsArguments) {
  // Writing to a .tmp name and renaming it makes the marker appear in one step, with its whole
  // content.
  writeScript(file("installer.sh"), "echo \"$@\" > '" + file("marker") + ".tmp'; mv '" + file("marker") +
                                        ".tmp' '" + file("marker") + "'\n");
  const sys::ShellExecuteResult started = sys::shellExecute("open", file("installer.sh"), {"-q", "two words"});
  EXPECT_EQ(started.error, sys::kShellExecuteOk);
  EXPECT_GT(started.pid, 0);
  EXPECT_EQ(waitForFile(file("marker")), "-q two words\n");
}

TEST_F(ShellExecuteTest, OpenHandsADocumentToTheDesktopsOpener) {
  writeAll(file("readme.txt"), "text");
  writeScript(helpers() + "/xdg-open", "echo \"$#:$1\" > '" + file("opened") + "'\n");
  EXPECT_EQ(sys::shellExecute("open", file("readme.txt"), {"ignored"}).error, sys::kShellExecuteOk);
  EXPECT_EQ(waitForFile(file("opened")), "1:" + file("readme.txt") + "\n");
}

TEST_F(ShellExecuteTest, FailuresComeBackAsShellErrorNumbers) {
  writeAll(file("readme.txt"), "text");
  // The execute bits are set but there is no interpreter line, so the system finds the file and
  // cannot run it: a bad format, not a missing file.
  writeAll(file("not-a-program"), "plain text without an interpreter line\n");
  chmod(file("not-a-program").c_str(), 0755);

  EXPECT_EQ(sys::shellExecute("open", file("missing.exe")).error, sys::kShellExecuteFileNotFound);
  EXPECT_EQ(sys::shellExecute("open", "").error, sys::kShellExecuteFileNotFound);
  EXPECT_EQ(sys::shellExecute("print", file("readme.txt")).error, sys::kShellExecuteNoAssociation);
  EXPECT_EQ(sys::shellExecute("open", file("not-a-program")).error, sys::kShellExecuteBadFormat);

  // Without any opener on PATH a document cannot be opened.
  setenv("PATH", helpers().c_str(), 1);
  // The helpers folder is empty in this test, so making it the whole PATH hides both xdg-open and
  // pkexec. TearDown puts the old PATH back.
  EXPECT_EQ(sys::shellExecute("open", file("readme.txt")).error, sys::kShellExecuteNoAssociation);
  EXPECT_EQ(sys::shellExecute("runas", file("readme.txt")).error, sys::kShellExecuteFileNotFound)
      << "no pkexec";
}

TEST_F(ShellExecuteTest, RunasGoesThroughPkexecAndReportsADismissedPrompt) {
  writeScript(file("installer.sh"), "echo \"$@\" > '" + file("marker") + "'\n");

  struct Case {
    const char* what;
    const char* pkexecBody;
    int error;
  };
  const Case cases[] = {
      {"dismissed prompt", "exit 126\n", sys::kShellExecuteCancelled},
      {"not authorised", "exit 127\n", sys::kShellExecuteAccessDenied},
      {"authorised after a while", "sleep 0.3; exec \"$@\"\n", sys::kShellExecuteOk},
  };
  for (const Case& c : cases) {
    writeScript(helpers() + "/pkexec", c.pkexecBody);
    const sys::ShellExecuteResult started = sys::shellExecute("runas", file("installer.sh"), {"elevated"});
    EXPECT_EQ(started.error, c.error) << c.what;
    if (c.error == sys::kShellExecuteOk) {
      EXPECT_GT(started.pid, 0);
      // Only the last case runs the installer, so the marker cannot be left over from an earlier
      // round.
      EXPECT_EQ(waitForFile(file("marker")), "elevated\n") << c.what;
    } else {
      EXPECT_EQ(started.pid, 0) << c.what;
    }
  }
}

}  // namespace

namespace {

TEST_F(ShellExecuteTest, StartOptionsMakeABackgroundProgram) {
  const std::string folder = file("work");
  mkdir(folder.c_str(), 0755);
  // Inside $(...) standard output is a pipe, but $$ is still the script's own process number, so
  // readlink reports the streams the script was started with.
  writeScript(file("engine.sh"),
              "a=$(readlink /proc/$$/fd/0); b=$(readlink /proc/$$/fd/1); c=$(readlink /proc/$$/fd/2)\n"
              "echo \"$(pwd) $a $b $c\" > '" + file("marker") + ".tmp'; mv '" + file("marker") + ".tmp' '" +
                  file("marker") + "'\n");
  sys::StartOptions options;
  options.workingFolder = folder;
  options.programsOnly = true;
  options.detachStreams = true;
  EXPECT_EQ(sys::shellExecute("open", file("engine.sh"), {}, options).error, sys::kShellExecuteOk);
  EXPECT_EQ(waitForFile(file("marker")), folder + " /dev/null /dev/null /dev/null\n");

  // Without this the next wait would return the first run's text at once.
  unlink(file("marker").c_str());
  EXPECT_EQ(sys::createProcess(file("engine.sh"), {}, options).error, sys::kShellExecuteOk);
  EXPECT_EQ(waitForFile(file("marker")), folder + " /dev/null /dev/null /dev/null\n");

  // The program itself exists, so the error here comes from the working folder alone.
  options.workingFolder = file("missing");
  EXPECT_EQ(sys::createProcess(file("engine.sh"), {}, options).error, sys::kShellExecuteFileNotFound);
}

TEST_F(ShellExecuteTest, ProgramsOnlyNeverOpensADocument) {
  writeAll(file("readme.txt"), "text");
  writeScript(helpers() + "/xdg-open", "echo opened > '" + file("opened") + "'\n");
  sys::StartOptions options;
  options.programsOnly = true;
  EXPECT_EQ(sys::shellExecute("open", file("readme.txt"), {}, options).error, sys::kShellExecuteAccessDenied);
  // createProcess refuses a file without execute permission even with default options.
  EXPECT_EQ(sys::createProcess(file("readme.txt")).error, sys::kShellExecuteAccessDenied);
  EXPECT_EQ(sys::createProcess(file("missing")).error, sys::kShellExecuteFileNotFound);
  // An opener would write its file in the background, so its absence means something only after a
  // pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(std::filesystem::exists(file("opened")));
}

}  // namespace
