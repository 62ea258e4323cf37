/*
 * Checks the path helpers on plain strings, then the folder lookups that depend on the environment
 * and the running program.
 */
#include "sys/Paths.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(Paths, BothSeparatorsAreAcceptedAndSlashIsWritten) {
  EXPECT_EQ(sys::normalizeSeparators("C:\\games\\orbeth/x"), "C:/games/orbeth/x");
  EXPECT_EQ(sys::joinPath("/a/b/", "c"), "/a/b/c");
  EXPECT_EQ(sys::joinPath("/a\\b", "\\c"), "/a/b/c");
  EXPECT_EQ(sys::fileNameOf("dir\\sub/file.zip"), "file.zip");
  EXPECT_EQ(sys::fileNameOf("plain"), "plain");
  EXPECT_EQ(sys::parentOf("dir\\sub/file.zip"), "dir/sub");
  // The root keeps its slash, while a bare name has no parent and gives an empty string.
  EXPECT_EQ(sys::parentOf("/file"), "/");
  EXPECT_EQ(sys::parentOf("file"), "");
}

TEST(Paths, UserDataFolderFollowsXdgThenHome) {
  const char* savedXdg = std::getenv("XDG_DATA_HOME");
  // Copied because the setenv below may invalidate the pointer that getenv returned.
  std::string saved = savedXdg ? savedXdg : "";
  setenv("XDG_DATA_HOME", "/srv/data", 1);
  EXPECT_EQ(sys::userDataFolder(), "/srv/data");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(sys::userDataFolder(), sys::joinPath(sys::homeFolder(), ".local/share"));
  if (savedXdg) setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

TEST(Paths, ExecutableFolderHoldsTheRunningTest) {
  std::string folder = sys::executableFolder();
  EXPECT_TRUE(sys::isAbsolutePath(folder));
  // Holds only when the test program lies somewhere under a tests/sys folder.
  EXPECT_NE(folder.find("tests/sys"), std::string::npos) << folder;
}

}  // namespace
