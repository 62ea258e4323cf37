/*
 * Runs sys::File and the path functions beside it against real files in temporary folders. The
 * plain tests check bytes, sizes and error codes. Two table tests put links, a FIFO, a folder or
 * an old file under a name, try several ways of opening it, and check that the outside folder was
 * left alone. File identities tie the steps together: reopen compares the one it is given with
 * what it finds under the name. The tests that need another file owner or a small tmpfs skip where
 * chown or mount fails.
 */
#include "sys/File.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/PlantedName.h"
#include "tests/support/TempDir.h"

namespace {

using sys::File;
using sys::FileError;
using testsupport::Planted;

TEST(File, CreateTruncatesAndOpenOrCreateKeepsTheBytes) {
  testsupport::TempDir dir;
  std::string path = dir.file("a.bin");
  File f;
  ASSERT_EQ(f.open(path, File::Mode::CreateOrTruncate), FileError::Ok);
  ASSERT_EQ(f.write("0123456789", 10), FileError::Ok);
  f.close();
  EXPECT_EQ(sys::fileSize(path), 10);

  ASSERT_EQ(f.open(path, File::Mode::OpenOrCreate), FileError::Ok);
  EXPECT_EQ(f.size(), 10);
  int64_t end = 0;
  // The seek reports the offset 10 and puts "ab" behind the ten bytes that were kept.
  ASSERT_EQ(f.seekToEnd(&end), FileError::Ok);
  EXPECT_EQ(end, 10);
  ASSERT_EQ(f.write("ab", 2), FileError::Ok);
  f.close();
  EXPECT_EQ(testsupport::readAll(path), "0123456789ab");

  // The file holds twelve bytes at this point, so a size of 0 shows that they were cut off.
  ASSERT_EQ(f.open(path, File::Mode::CreateOrTruncate), FileError::Ok);
  EXPECT_EQ(f.size(), 0);
}

TEST(File, OutcomesForMissingAndExistingPaths) {
  testsupport::TempDir dir;
  File f;
  // Opening does not make missing folders: without "none" even a creating mode answers NotFound.
  EXPECT_EQ(f.open(dir.file("none/x"), File::Mode::CreateOrTruncate), FileError::NotFound);
  EXPECT_EQ(f.open(dir.file("missing"), File::Mode::ReadOnly), FileError::NotFound);
  EXPECT_EQ(f.open(dir.str(), File::Mode::ReadOnly), FileError::IsFolder);
  EXPECT_EQ(sys::fileSize(dir.file("missing")), -1);
  EXPECT_FALSE(sys::fileExists(dir.str()));  // a folder is not a file
  EXPECT_TRUE(sys::folderExists(dir.str()));

  EXPECT_EQ(sys::createFolder(dir.file("sub")), FileError::Ok);
  EXPECT_EQ(sys::createFolder(dir.file("sub")), FileError::AlreadyExists);
  // A backslash separates folders just as a slash does, so this makes deep, deep/er and
  // deep/er/still.
  EXPECT_EQ(sys::createFolders(dir.file("deep\\er/still")), FileError::Ok);
  EXPECT_TRUE(sys::folderExists(dir.file("deep/er/still")));
  // Unlike createFolder, createFolders accepts a folder that is already there, here also with a
  // slash at the end.
  EXPECT_EQ(sys::createFolders(dir.file("deep/er/still/")), FileError::Ok);

  ASSERT_EQ(sys::writeFile(dir.file("sub/f"), "x"), FileError::Ok);
  EXPECT_EQ(sys::deleteFile(dir.file("sub/f")), FileError::Ok);
  EXPECT_EQ(sys::deleteFile(dir.file("sub/f")), FileError::NotFound);
}

// Each row puts something under the name three times: before CreateNew, in
// place of the file CreateNew made before reopen, and before AppendOwn.
TEST(File, OpeningsForWritingNeverFollowALinkNorWriteIntoAFileTheyDidNotMake) {
  struct Case {
    const char* what;
    Planted planted;
    FileError created;   // CreateNew with it under the name
    FileError reopened;  // reopen with it in place of the file made
    FileError appended;  // AppendOwn with it under the name
  };
  // The hard link and the old file differ only in the last column. Both are ordinary files, so
  // CreateNew puts a new file under the name and reopen sees a foreign identity. Appending through
  // the hard link, however, would change the outside file under its other name, so AppendOwn
  // refuses it.
  const Case cases[] = {
      {"nothing: created, continued, created", Planted::Nothing, FileError::Ok, FileError::Ok, FileError::Ok},
      {"a symbolic link to a file outside", Planted::LinkToOutsideFile, FileError::NotRegularFile,
       FileError::NotRegularFile, FileError::NotRegularFile},
      {"a dangling symbolic link", Planted::DanglingLink, FileError::NotRegularFile, FileError::NotRegularFile,
       FileError::NotRegularFile},
      {"a hard link to a file outside: replaced, then refused", Planted::HardLinkToOutsideFile, FileError::Ok,
       FileError::NotSameFile, FileError::AccessDenied},
      {"a FIFO, without waiting for a reader", Planted::Fifo, FileError::NotRegularFile, FileError::NotRegularFile,
       FileError::NotRegularFile},
      {"a folder", Planted::Folder, FileError::IsFolder, FileError::IsFolder, FileError::IsFolder},
      {"an old file of its own: replaced, refused, appended to", Planted::OldFile, FileError::Ok,
       FileError::NotSameFile, FileError::Ok},
  };
  // Each row gets new folders, so nothing is carried over to the next. A failed ASSERT ends the
  // whole test, not just its row, and the trace names the row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir folder;
    testsupport::OutsideFolder outside;
    const std::string name = folder.file("f");
    outside.plant(c.planted, name);
    // Held open across the creation: the old file's bytes stay reachable, and
    // its inode cannot be handed to the new file.
    File before;
    const bool oldFile = c.planted == Planted::OldFile;
    if (oldFile) {
      ASSERT_EQ(before.open(name, File::Mode::ReadOnly), FileError::Ok);
    }

    File f;
    ASSERT_EQ(f.open(name, File::Mode::CreateNew), c.created);
    if (c.created == FileError::Ok) {
      EXPECT_EQ(f.size(), 0);
      if (oldFile) {
        EXPECT_NE(f.identity(), before.identity());
      }
      ASSERT_EQ(f.write("new", 3), FileError::Ok);
      f.close();
      EXPECT_EQ(testsupport::readAll(name), "new");
      EXPECT_FALSE(std::filesystem::is_symlink(name));
    } else {
      EXPECT_FALSE(f.isOpen());
    }
    // The handle opened before still reads the old bytes, so CreateNew made another file and did
    // not truncate the old one in place.
    if (oldFile) {
      char buffer[16] = {};
      size_t got = 0;
      ASSERT_EQ(before.read(buffer, sizeof buffer, &got), FileError::Ok);
      EXPECT_EQ(std::string(buffer, got), "old bytes");
    }
    outside.expectUntouched();

    // Now the same thing in place of a file CreateNew made.
    std::filesystem::remove_all(name);
    ASSERT_EQ(f.open(name, File::Mode::CreateNew), FileError::Ok);
    ASSERT_EQ(f.write("0123", 4), FileError::Ok);
    // Taken while the file is open; it is all that reopen has to tell this file from another one
    // under the same name.
    const sys::FileIdentity identity = f.identity();
    f.close();
    if (c.planted != Planted::Nothing) {
      // Moved aside rather than deleted, so that its inode stays in use.
      std::filesystem::rename(name, folder.file("aside"));
      outside.plant(c.planted, name);
    }
    ASSERT_EQ(f.reopen(name, identity), c.reopened);
    if (c.reopened == FileError::Ok) {
      EXPECT_EQ(f.identity(), identity);
      int64_t end = 0;
      ASSERT_EQ(f.seekToEnd(&end), FileError::Ok);
      // The four bytes are "0123": reopening continues the file and does not truncate it.
      EXPECT_EQ(end, 4);
    } else {
      EXPECT_FALSE(f.isOpen());
    }
    outside.expectUntouched();

    // Clears whatever the reopen step left under the name. remove_all also takes a folder, and it
    // removes a link itself, not the link's target.
    std::filesystem::remove_all(name);
    outside.plant(c.planted, name);
    ASSERT_EQ(f.open(name, File::Mode::AppendOwn), c.appended);
    if (c.appended == FileError::Ok) {
      ASSERT_EQ(f.write("new", 3), FileError::Ok);
      f.close();
      // No seek comes before the write, so AppendOwn itself has to place it after the old bytes.
      EXPECT_EQ(testsupport::readAll(name), oldFile ? "old bytesnew" : "new");
    } else {
      EXPECT_FALSE(f.isOpen());
    }
    outside.expectUntouched();
  }
}

// The name below the folder is walked without following a link: at the file
// or at a folder on the way. The folder itself is taken as given, link or not.
TEST(File, OpenBelowReachesOnlyARegularFileWithNoLinkOnTheWay) {
  struct Case {
    const char* what;
    Planted planted;  // under "sub/f"
    bool subIsLink;   // "sub" a link to the outside folder instead
    FileError opened;
    FileError created;  // createBelow: a new file in place of what is there
  };
  const Case cases[] = {
      {"a regular file", Planted::OldFile, false, FileError::Ok, FileError::Ok},
      {"nothing there", Planted::Nothing, false, FileError::NotFound, FileError::Ok},
      {"a link to a file outside", Planted::LinkToOutsideFile, false, FileError::NotRegularFile,
       FileError::NotRegularFile},
      {"a dangling link", Planted::DanglingLink, false, FileError::NotRegularFile, FileError::NotRegularFile},
      {"a FIFO", Planted::Fifo, false, FileError::NotRegularFile, FileError::NotRegularFile},
      {"a folder", Planted::Folder, false, FileError::IsFolder, FileError::IsFolder},
      {"a link to the outside folder on the way", Planted::Nothing, true, FileError::NotRegularFile,
       FileError::NotRegularFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir root;
    testsupport::OutsideFolder outside;
    // The job's folder reached through a link of its own: allowed.
    std::filesystem::create_directories(root.file("real/sub"));
    std::filesystem::create_directory_symlink(root.file("real"), root.file("folder"));
    const std::string folder = root.file("folder");
    // "sub" is still empty here, so a plain remove is enough to make room for the link.
    if (c.subIsLink) {
      std::filesystem::remove(root.file("real/sub"));
      std::filesystem::create_directory_symlink(std::filesystem::path(outside.file()).parent_path(),
                                                root.file("real/sub"));
    }
    outside.plant(c.planted, folder + "/sub/f");
    File f;
    // In the link row NotRegularFile, and not NotFound, shows that the refusal is due to the link
    // on the way.
    ASSERT_EQ(f.openBelow(folder, c.subIsLink ? "sub/outside.txt" : "sub/f"), c.opened);
    sys::FileIdentity identity;
    // Looking up the identity has to give the same outcome as opening, in every row.
    ASSERT_EQ(sys::identityBelow(folder, c.subIsLink ? "sub/outside.txt" : "sub/f", &identity), c.opened);
    if (c.opened == FileError::Ok) {
      EXPECT_EQ(identity, f.identity());
      // Positional writes and reads leave the position and each other alone.
      ASSERT_EQ(f.writeAt(4, "XY", 2), FileError::Ok);
      char buffer[16] = {};
      size_t got = 0;
      ASSERT_EQ(f.readAt(2, buffer, sizeof buffer, &got), FileError::Ok);
      // Writing "XY" at 4 turns "old bytes" into "old XYtes"; from offset 2 that leaves seven
      // bytes, so the read comes back shorter than the buffer.
      EXPECT_EQ(std::string(buffer, got), "d XYtes");
    } else {
      EXPECT_FALSE(f.isOpen());
    }
    ASSERT_EQ(f.createBelow(folder, c.subIsLink ? "sub/outside.txt" : "sub/f"), c.created);
    if (c.created == FileError::Ok) {
      EXPECT_EQ(f.size(), 0);
      // A single name means that the new file is not also reachable through a hard link elsewhere.
      EXPECT_EQ(f.nameCount(), 1);
    }
    outside.expectUntouched();
    // Folders missing on the way are made.
    ASSERT_EQ(f.createBelow(folder, "new/deeper/f"), FileError::Ok);
    EXPECT_TRUE(std::filesystem::is_regular_file(root.file("real/new/deeper/f")));
  }
}

TEST(File, AppendOwnRefusesAFileOfAnotherUser) {
  testsupport::TempDir folder;
  const std::string name = folder.file("f");
  testsupport::writeAll(name, "theirs");
  if (std::system(("chown 65534 '" + name + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "giving a file to another user needs root";
  }
  File f;
  // Where chown succeeded the test normally runs as root, which file permissions do not stop. The
  // refusal therefore has to come from a check of the owner.
  EXPECT_EQ(f.open(name, File::Mode::AppendOwn), FileError::AccessDenied);
  EXPECT_EQ(testsupport::readAll(name), "theirs");
}

TEST(File, ReopenMakesAFileThatHasGoneAnew) {
  testsupport::TempDir folder;
  const std::string name = folder.file("f");
  File f;
  ASSERT_EQ(f.open(name, File::Mode::CreateNew), FileError::Ok);
  ASSERT_EQ(f.write("0123", 4), FileError::Ok);
  const sys::FileIdentity identity = f.identity();
  f.close();
  ASSERT_EQ(sys::deleteFile(name), FileError::Ok);
  // With nothing under the name there is no identity to compare, so reopen makes a new file. Its
  // size of 0, where four bytes were written, is how a caller can notice the loss.
  ASSERT_EQ(f.reopen(name, identity), FileError::Ok);
  EXPECT_EQ(f.size(), 0);
  EXPECT_TRUE(sys::fileExists(name));
}

TEST(File, FreeBytesOfAMissingFolderAreThoseOfItsNearestAncestor) {
  testsupport::TempDir dir;
  int64_t here = sys::freeBytes(dir.str());
  ASSERT_GT(here, 0);
  // None of the three folders exists, so the search climbs to dir itself.
  int64_t missing = sys::freeBytes(dir.file("not/yet/there"));
  // Same file system: equal up to what other processes wrote in between.
  EXPECT_NEAR(static_cast<double>(missing), static_cast<double>(here), 64.0 * 1024 * 1024);
}

TEST(File, WritingPastTheEndOfASmallFileSystemReportsDiskFull) {
  testsupport::SmallFileSystem fs(1);
  if (!fs.available()) GTEST_SKIP() << "mounting a tmpfs needs root";
  EXPECT_LE(sys::freeBytes(fs.str()), 1024 * 1024);

  File f;
  ASSERT_EQ(f.open(fs.file("big"), File::Mode::CreateOrTruncate), FileError::Ok);
  std::vector<char> chunk(256 * 1024, 'z');
  FileError e = FileError::Ok;
  size_t total = 0;
  // Eight chunks of 256 KiB are 2 MiB, twice what the file system holds, so the error must come
  // before the loop runs out.
  for (int i = 0; i < 8 && e == FileError::Ok; ++i) {
    size_t written = 0;
    e = f.write(chunk.data(), chunk.size(), &written);
    // Added even when the write failed, because the failing write may have stored part of its
    // chunk.
    total += written;
  }
  EXPECT_EQ(e, FileError::DiskFull);
  EXPECT_LE(total, 1024u * 1024u);
  // Closed before fs is destroyed, since an open file would keep the tmpfs busy and make umount
  // fail.
  f.close();
  EXPECT_EQ(sys::fileSize(fs.file("big")), static_cast<int64_t>(total)) << "the count of written bytes is exact";
}

}  // namespace
