/*
 * Applies permissions and modification times to real files and reads them back through
 * std::filesystem, so that the sys functions are not checked against themselves. Attributes are
 * set by path and through an open File. Stamps are then compared across links, folders, missing
 * names and a replaced file.
 */
#include "sys/FileAttributes.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

TEST(FileAttributes, PermissionBitsAndModificationTimeAreApplied) {
  testsupport::TempDir dir;
  const std::string path = dir.file("f");
  testsupport::writeAll(path, "x");

  // 0640 after 0755 shows that bits are taken away as well as added.
  ASSERT_EQ(sys::setFilePermissions(path, 04755), sys::FileError::Ok);
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0755));  // no set-user-id bit
  ASSERT_EQ(sys::setFilePermissions(path, 0640), sys::FileError::Ok);
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0640));

  ASSERT_EQ(sys::setFileModifiedTime(path, 1577934246), sys::FileError::Ok);
  const auto written = fs::last_write_time(path);
  // file_clock may count from another epoch than the system clock, so the time goes through to_sys
  // before its seconds are compared.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::file_clock::to_sys(written).time_since_epoch());
  EXPECT_EQ(seconds.count(), 1577934246);

  EXPECT_EQ(sys::setFilePermissions(dir.file("missing"), 0644), sys::FileError::NotFound);
  EXPECT_EQ(sys::setFileModifiedTime(dir.file("missing"), 0), sys::FileError::NotFound);
}

TEST(FileAttributes, AnOpenFileGetsItsAttributesEvenWhenItsNameNowLeadsElsewhere) {
  testsupport::TempDir dir;
  const std::string path = dir.file("f");
  const std::string other = dir.file("other");
  testsupport::writeAll(other, "other");
  fs::permissions(other, fs::perms(0600));
  const auto otherTime = fs::last_write_time(other);
  sys::File file;
  ASSERT_EQ(file.open(path, sys::File::Mode::CreateNew), sys::FileError::Ok);
  // From here the open file is called "moved", while its old name leads to "other". A call that
  // went by the name would change "other" instead.
  fs::rename(path, dir.file("moved"));
  fs::create_symlink(other, path);

  ASSERT_EQ(sys::setFilePermissions(file, 04755), sys::FileError::Ok);
  ASSERT_EQ(sys::setFileModifiedTime(file, 1577934246), sys::FileError::Ok);
  EXPECT_EQ(fs::status(dir.file("moved")).permissions(), fs::perms(0755));
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(
                std::chrono::file_clock::to_sys(fs::last_write_time(dir.file("moved"))).time_since_epoch())
                .count(),
            1577934246);
  EXPECT_EQ(fs::status(other).permissions(), fs::perms(0600));
  EXPECT_EQ(fs::last_write_time(other), otherTime);
}

// A stamp tells versions of a file apart; the regular-file stamp also refuses
// a link where the file was, whatever the link leads to.
TEST(FileAttributes, StampsChangeWithTheFileAndTheRegularOneSeesNoLink) {
  testsupport::TempDir dir;
  const std::string path = dir.file("f");
  const std::string link = dir.file("link");
  testsupport::writeAll(path, "one");
  fs::create_symlink(path, link);
  fs::create_directory(dir.file("folder"));

  const sys::FileStamp first = sys::regularFileStamp(path);
  EXPECT_EQ(first.size, 3);
  // A nonzero identity keeps a real stamp apart from the default FileStamp{}, which is the answer
  // for no usable file.
  EXPECT_NE(first.identity, 0u);
  EXPECT_EQ(sys::fileStamp(path), first);
  EXPECT_EQ(sys::fileStamp(link), first);
  EXPECT_EQ(sys::regularFileStamp(link), sys::FileStamp{});
  EXPECT_EQ(sys::regularFileStamp(dir.file("folder")), sys::FileStamp{});
  EXPECT_EQ(sys::regularFileStamp(dir.file("missing")), sys::FileStamp{});
  EXPECT_EQ(sys::fileStamp(dir.file("missing")), sys::FileStamp{});

  testsupport::writeAll(dir.file("next"), "two!");
  // "next" is made while the first file still exists, so the two cannot share an inode and the
  // identities must differ. Rewriting path in place would have kept the inode.
  fs::rename(dir.file("next"), path);
  const sys::FileStamp second = sys::regularFileStamp(path);
  EXPECT_EQ(second.size, 4);
  EXPECT_NE(second.identity, first.identity);
}

}  // namespace
