// The rules the direct route and the engine share: which local file names a
// job may write, and where they go.
#include "downloadlib/rules/TransferRules.h"

#include <gtest/gtest.h>

namespace {

using namespace transferrules;

TEST(TransferRules, OnlyNamesThatStayInsideTheFolderAreUsable) {
  for (const char* good : {"file.bin", "sub/file.bin", "sub\\file.bin", "..hidden", "a..b", ".profile"}) {
    EXPECT_EQ(refusedFileName(good), "") << good;
  }
  for (const char* bad : {"", ".", "..", "../x", "..\\x", "a/../../x", "a/./b", "/etc/passwd", "\\x", "a//b",
                          "dir/"}) {
    EXPECT_NE(refusedFileName(bad), "") << bad;
  }
}

TEST(TransferRules, LocalPathsUseSlashesAndOneSeparatorBeforeTheName) {
  EXPECT_EQ(localPath("C:\\down\\", "a.bin"), "C:/down/a.bin");
  EXPECT_EQ(localPath("/tmp/down", "sub\\a.bin"), "/tmp/down/sub/a.bin");
  EXPECT_EQ(localPath("/tmp/down/", "a.bin"), "/tmp/down/a.bin");
}

}  // namespace
