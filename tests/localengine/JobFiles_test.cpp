// Local files of a job: names, links and existing files.
#include "localengine/JobFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using localengine::prepareJobFile;
using localengine::refusedJobFile;

// The check works on the folder and name as text: nothing in this test creates /tmp/folder or a
// file below it.
TEST(JobFiles, NamesThatLeaveTheFolderAreRefused) {
  // Staying inside is not enough: "a//b" and "a/./b" are refused for their empty and dot parts,
  // and a backslash is refused like a slash although POSIX allows it in a name.
  for (const char* name : {"", ".", "..", "../x", "a/../../x", "/etc/x", "\\x", "a//b", "a/./b", "a\\..\\..\\x"}) {
    EXPECT_FALSE(refusedJobFile("/tmp/folder", name).empty()) << name;
  }
  EXPECT_FALSE(refusedJobFile("relative", "a.bin").empty());
  EXPECT_FALSE(refusedJobFile("", "a.bin").empty());
  EXPECT_TRUE(refusedJobFile("/tmp/folder", "sub/a.bin").empty());
  // Two dots that merely begin a longer name are no parent step, so a check for the prefix ".."
  // would wrongly refuse this.
  EXPECT_TRUE(refusedJobFile("/tmp/folder", "..a.bin").empty());
}

TEST(JobFiles, NoLinkIsFollowedAtTheNameOrOnTheWay) {
  testsupport::TempDir folder, outside;
  testsupport::writeAll(outside.file("t"), "outside");
  fs::create_symlink(outside.file("t"), folder.file("file-link"));
  fs::create_directory_symlink(outside.path(), folder.file("dir-link"));
  // A blocking open of a FIFO for reading or writing alone waits for the other end, so the refusal
  // must come without such a wait or the test hangs.
  ASSERT_TRUE(testsupport::makeFifo(folder.file("fifo")));
  fs::create_directory(folder.file("dir"));
  int64_t present = -1;
  sys::FileIdentity identity;
  for (const char* name : {"file-link", "dir-link/t", "dir-link/new", "fifo", "dir"}) {
    // Both ways in must refuse: -1 asks for a new file, while 100 would let the 7 bytes behind the
    // links pass as small enough to keep.
    for (int64_t keepUpTo : {-1, 100}) {
      EXPECT_FALSE(prepareJobFile(folder.str(), name, keepUpTo, &present, &identity).empty()) << name << " keep " << keepUpTo;
    }
  }
  // A refusal must come before anything is emptied or created, since "dir-link/new" would
  // otherwise leave a file in the outside folder.
  EXPECT_EQ(testsupport::readAll(outside.file("t")), "outside");
  EXPECT_FALSE(fs::exists(outside.file("new")));
}

TEST(JobFiles, AnExistingFileIsKeptOnlyWhenAskedNotLargerAndNotLinkedElsewhere) {
  testsupport::TempDir folder, other;
  int64_t present = -1;
  sys::FileIdentity identity;
  testsupport::writeAll(folder.file("kept"), "12345");
  // The bound is inclusive: 5 bytes with a limit of 5 are kept, and present tells the caller how
  // many are there.
  EXPECT_EQ(prepareJobFile(folder.str(), "kept", 5, &present, &identity), "");
  EXPECT_EQ(present, 5);
  EXPECT_EQ(testsupport::readAll(folder.file("kept")), "12345");
  // The identity is the kept file's: what the torrent opens below the folder.
  sys::File opened;
  ASSERT_EQ(opened.openBelow(folder.str(), "kept"), sys::FileError::Ok);
  EXPECT_EQ(opened.identity(), identity);

  // Larger than the file is to be: made anew.
  EXPECT_EQ(prepareJobFile(folder.str(), "kept", 4, &present, &identity), "");
  EXPECT_EQ(present, 0);
  EXPECT_EQ(fs::file_size(folder.file("kept")), 0u);

  testsupport::writeAll(folder.file("kept"), "12345");
  EXPECT_EQ(prepareJobFile(folder.str(), "kept", -1, &present, &identity), "");
  EXPECT_EQ(present, 0);
  EXPECT_EQ(fs::file_size(folder.file("kept")), 0u);

  // A second name for the bytes: they are never written through.
  testsupport::writeAll(other.file("shared"), "shared");
  fs::create_hard_link(other.file("shared"), folder.file("linked"));
  // The 6 bytes are well below the limit of 100, so the second link alone decides. The name gets a
  // new file, and the old bytes live on under the other name.
  EXPECT_EQ(prepareJobFile(folder.str(), "linked", 100, &present, &identity), "");
  EXPECT_EQ(present, 0);
  EXPECT_EQ(testsupport::readAll(other.file("shared")), "shared");

  // Missing folders on the way are created, and the identity again matches what a separate open
  // below the folder finds.
  EXPECT_EQ(prepareJobFile(folder.str(), "new/sub/file", -1, &present, &identity), "");
  EXPECT_TRUE(fs::is_regular_file(folder.file("new/sub/file")));
  ASSERT_EQ(opened.openBelow(folder.str(), "new/sub/file"), sys::FileError::Ok);
  EXPECT_EQ(opened.identity(), identity);
}

}  // namespace
