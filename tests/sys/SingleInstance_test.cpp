/*
 * Checks that a named guard is held by one owner at a time, within a process and between
 * processes, and that the name is free again once the owner is gone. The fixture points
 * XDG_RUNTIME_DIR at a fresh folder, so lock files of other programs cannot interfere. The last
 * tests cover a folder that cannot be used and the way names turn into file names.
 */
#include "sys/SingleInstance.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/TempDir.h"

namespace {

using sys::SingleInstance;

// Points the runtime folder at a fresh folder for one test.
class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_ = old, hadValue_ = true;
    setenv("XDG_RUNTIME_DIR", runtime_.str().c_str(), 1);
  }
  void TearDown() override {
    if (hadValue_) {
      setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
  }

  testsupport::TempDir runtime_;
  std::string saved_;
  // Tells an unset variable from one set to an empty string, so that TearDown restores exactly
  // what SetUp found.
  bool hadValue_ = false;
};

TEST_F(SingleInstanceTest, TheFirstGuardHoldsTheNameUntilItIsGone) {
  auto first = std::make_unique<SingleInstance>("QDX-Downloader::https://a.example/list.txt");
  EXPECT_EQ(first->state(), SingleInstance::State::Acquired);
  {
    // Both guards live in one process, so this would not hold with locks that belong to a process
    // as a whole, such as POSIX record locks.
    SingleInstance second("QDX-Downloader::https://a.example/list.txt");
    EXPECT_EQ(second.state(), SingleInstance::State::HeldElsewhere);
  }
  SingleInstance otherName("QDX-Downloader::https://b.example/list.txt");
  EXPECT_EQ(otherName.state(), SingleInstance::State::Acquired);

  first.reset();
  SingleInstance third("QDX-Downloader::https://a.example/list.txt");
  EXPECT_EQ(third.state(), SingleInstance::State::Acquired);
}

TEST_F(SingleInstanceTest, AnotherProcessHoldsTheNameUntilItDiesHoweverItEnds) {
  // The child reports its state as one byte; the parent's read blocks until the child has tried to
  // take the name.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SingleInstance held("shared name");
    const char state = held.state() == SingleInstance::State::Acquired ? 'A' : 'x';
    if (write(ready[1], &state, 1) != 1) _exit(1);
    pause();  // until killed
    _exit(0);
  }
  // With the parent's write end closed, a child that dies early makes the read return 0 instead of
  // blocking for good.
  close(ready[1]);
  char state = 0;
  ASSERT_EQ(read(ready[0], &state, 1), 1);
  close(ready[0]);
  EXPECT_EQ(state, 'A');

  // The temporary guard ends with this statement, so it cannot affect the check after the kill.
  EXPECT_EQ(SingleInstance("shared name").state(), SingleInstance::State::HeldElsewhere);

  // A killed holder leaves its lock file behind but not its lock.
  kill(child, SIGKILL);
  // Waiting makes sure the child has ended, and its descriptors are closed, before the name is
  // tried again.
  waitpid(child, nullptr, 0);
  EXPECT_EQ(SingleInstance("shared name").state(), SingleInstance::State::Acquired);
}

TEST_F(SingleInstanceTest, AnUnusableRuntimeFolderIsAFailureNotAHolder) {
  setenv("XDG_RUNTIME_DIR", runtime_.file("missing/deeper").c_str(), 1);
  EXPECT_EQ(SingleInstance("name").state(), SingleInstance::State::Failed);
}

TEST_F(SingleInstanceTest, NamesBecomeShortSafeFileNamesInTheRuntimeFolder) {
  const std::string base = "QDX-Downloader::https://download.brenmoor.example/download/ob_tw/";
  // The 300 filler characters push the only difference far beyond the 48 characters a stem may
  // have, so plain truncation would make both equal.
  const std::string a = sys::singleInstanceStem(base + std::string(300, 'x') + "a");
  const std::string b = sys::singleInstanceStem(base + std::string(300, 'x') + "b");
  EXPECT_NE(a, b) << "names that differ only at the end";
  // Each refused character becomes one underscore: "::" gives two, and "://" after https gives
  // three.
  EXPECT_EQ(a.rfind("QDX-Downloader__https___", 0), 0u) << a;
  EXPECT_LE(a.size(), 48u);
  EXPECT_EQ(a.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._"),
            std::string::npos);
  EXPECT_EQ(sys::singleInstanceStem(base), sys::singleInstanceStem(base)) << "stable";

  SingleInstance guard(base);
  EXPECT_EQ(guard.lockPath(), runtime_.file(sys::singleInstanceStem(base) + ".lock"));
  EXPECT_EQ(guard.companionPath(".sock"), runtime_.file(sys::singleInstanceStem(base) + ".sock"));
}

}  // namespace
