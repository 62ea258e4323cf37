#include "downloadlib/engine/extract/CGZipExtractAction.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>

#include "tests/downloadlib/engine/extract/ExtractTestSupport.h"
#include "tests/support/PlantedName.h"
#include "tests/support/ZipArchive.h"

namespace {

using namespace extracttest;
using testsupport::readAll;
using testsupport::TempDir;
using testsupport::writeAll;
using testsupport::ZipEntry;
using testsupport::zipArchive;

int extract(const std::string& archive, const std::string& target) {
  return CGZipExtractAction().Extract(archive.data(), static_cast<uint32_t>(archive.size()), 0, target.c_str());
}

int64_t modifiedSeconds(const fs::path& path) {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::file_clock::to_sys(fs::last_write_time(path)).time_since_epoch())
      .count();
}

TEST(CGZipExtractAction, ArchivesOfTheZipToolExtractByteIdenticalWithModesAndTimes) {
  if (!haveTool("zip")) GTEST_SKIP() << "zip is not installed";
  TempDir source;
  writeSourceTree(source.path());
  ASSERT_EQ(run("touch -d '2021-06-07 08:09:10' " + quoted(source.file("config/engine.ini"))), 0);
  const auto expected = tree(source.path());
  for (const char* level : {"-0", "-6", "-9"}) {
    SCOPED_TRACE(level);
    TempDir work;
    const std::string archive = work.file("a.zip");
    ASSERT_EQ(run("cd " + quoted(source.str()) + " && zip -r " + level + " " + quoted(archive) + " ."), 0);
    Layout layout;
    ASSERT_EQ(extract(readAll(archive), layout.target()), kExtractOk);
    EXPECT_EQ(tree(layout.targetPath()), expected);
    EXPECT_EQ(fs::status(layout.targetPath() / "QDXDownloadV32.exe").permissions(), fs::perms(0755));
    EXPECT_EQ(modifiedSeconds(layout.targetPath() / "config/engine.ini"),
              modifiedSeconds(source.path() / "config/engine.ini"));
    EXPECT_TRUE(layout.outsideTarget().empty());
  }
}

TEST(CGZipExtractAction, HostileEntryNamesLandInsideTheTargetFolder) {
  const std::string archive = zipArchive({
      {"../../climb.txt", "two folders up"},
      {"..\\..\\..\\back.txt", "backslashes up"},
      {"/abs.txt", "absolute"},
      {"\\\\server\\share.txt", "unc"},
      {"C:\\Windows\\drive.txt", "drive"},
      {"D:evil.txt", "drive relative"},
      {"a\\b\\c.txt", "nested"},
      {"x/../../../y/z.txt", "mixed"},
      {"..", "no name left"},
      {"/", "no name left"},
      {"folder/", "", 040755},
  });
  Layout layout;
  ASSERT_EQ(extract(archive, layout.target()), kExtractOk);
  const std::map<std::string, std::string> expected = {
      {"climb.txt", "two folders up"}, {"back.txt", "backslashes up"}, {"abs.txt", "absolute"},
      {"server", "<dir>"},             {"server/share.txt", "unc"},   {"Windows", "<dir>"},
      {"Windows/drive.txt", "drive"},  {"evil.txt", "drive relative"}, {"a", "<dir>"},
      {"a/b", "<dir>"},                {"a/b/c.txt", "nested"},        {"y", "<dir>"},
      {"y/z.txt", "mixed"},            {"folder", "<dir>"},
  };
  EXPECT_EQ(tree(layout.targetPath()), expected);
  EXPECT_TRUE(layout.outsideTarget().empty());
}

TEST(CGZipExtractAction, LinksAndDevicesAreRefusedAndTheRestIsExtracted) {
  const std::string archive = zipArchive({
      {"link", "/etc/passwd", 0120777},
      {"dirlink", "..", 0120777},
      {"fifo", "", 010644},
      {"real.txt", "real"},
  });
  Layout layout;
  EXPECT_EQ(extract(archive, layout.target()), kExtractZipFailed);
  EXPECT_EQ(tree(layout.targetPath()), (std::map<std::string, std::string>{{"real.txt", "real"}}));
  EXPECT_TRUE(layout.outsideTarget().empty());
}

TEST(CGZipExtractAction, AnEntryFailingItsCrcCheckNeverReplacesTheOldFile) {
  ZipEntry bad{"engine.bin", "new bytes"};
  bad.badCrc = true;
  Layout layout;
  fs::create_directories(layout.targetPath());
  writeAll(layout.target() + "engine.bin", "old bytes");
  EXPECT_EQ(extract(zipArchive({{"first.txt", "fine"}, bad}), layout.target()), kExtractZipFailed);
  EXPECT_EQ(tree(layout.targetPath()),
            (std::map<std::string, std::string>{{"first.txt", "fine"}, {"engine.bin", "old bytes"}}));
}

TEST(CGZipExtractAction, WhatWasUnderAnEntrysNamesIsNeverFollowedNorWrittenInto) {
  // Planted under the final or the temporary name of the engine program by
  // someone who could write to the folder before.
  using testsupport::Planted;
  struct Case {
    const char* what;
    const char* name;
    Planted planted;
    bool extracts;
  };
  const Case cases[] = {
      {"a link under the final name is replaced", "QDXDownloadV32.exe", Planted::LinkToOutsideFile, true},
      {"a dangling link under the final name is replaced", "QDXDownloadV32.exe", Planted::DanglingLink, true},
      {"a hard link under the final name is replaced", "QDXDownloadV32.exe", Planted::HardLinkToOutsideFile, true},
      {"a FIFO under the final name is replaced", "QDXDownloadV32.exe", Planted::Fifo, true},
      {"a link under the temporary name is refused", "QDXDownloadV32.exe.~qdx", Planted::LinkToOutsideFile, false},
      {"a dangling link under the temporary name is refused", "QDXDownloadV32.exe.~qdx", Planted::DanglingLink, false},
      {"a hard link under the temporary name is replaced", "QDXDownloadV32.exe.~qdx", Planted::HardLinkToOutsideFile,
       true},
      {"a FIFO under the temporary name is refused at once", "QDXDownloadV32.exe.~qdx", Planted::Fifo, false},
      {"a temporary file left behind is replaced", "QDXDownloadV32.exe.~qdx", Planted::OldFile, true},
  };
  const std::string program = programBytes(5000, 3);
  const std::string archive = zipArchive({{"QDXDownloadV32.exe", program, 0100755}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Layout layout;
    testsupport::OutsideFolder outside;
    fs::create_directories(layout.targetPath());
    outside.plant(c.planted, layout.target() + c.name);

    const std::string executable = layout.target() + "QDXDownloadV32.exe";
    if (c.extracts) {
      ASSERT_EQ(extract(archive, layout.target()), kExtractOk);
      EXPECT_FALSE(fs::is_symlink(executable));
      EXPECT_TRUE(readAll(executable) == program);
      EXPECT_EQ(fs::status(executable).permissions(), fs::perms(0755));
      EXPECT_FALSE(fs::exists(executable + ".~qdx"));
    } else {
      EXPECT_EQ(extract(archive, layout.target()), kExtractZipFailed);
      EXPECT_FALSE(fs::exists(fs::symlink_status(executable)));
    }
    outside.expectUntouched();
  }
}

TEST(CGZipExtractAction, EntriesMadeOnWindowsUseTheirFolderAttribute) {
  ZipEntry folder{"made on windows", "", 0, false, 0x10};
  ZipEntry file{"made on windows\\file.txt", "w", 0, false, 0x20};
  Layout layout;
  ASSERT_EQ(extract(zipArchive({folder, file}), layout.target()), kExtractOk);
  EXPECT_EQ(readAll(layout.target() + "made on windows/file.txt"), "w");
  EXPECT_EQ(fs::status(layout.targetPath() / "made on windows/file.txt").permissions() & fs::perms::owner_write,
            fs::perms::owner_write);
}

TEST(CGZipExtractAction, BadArgumentsAndUnreadableArchives) {
  Layout layout;
  const std::string archive = zipArchive({{"a.txt", "a"}, {"b.txt", "b"}});
  CGZipExtractAction action;
  EXPECT_EQ(action.Extract(nullptr, 10, 0, layout.target().c_str()), kExtractInvalidArguments);
  EXPECT_EQ(action.Extract(archive.data(), 0, 0, layout.target().c_str()), kExtractInvalidArguments);
  EXPECT_EQ(action.Extract(archive.data(), 4, 0, ""), kExtractInvalidArguments);
  EXPECT_FALSE(fs::exists(layout.targetPath()));

  EXPECT_EQ(extract("PK\x03\x04 not really", layout.target()), kExtractZipFailed);
  EXPECT_EQ(extract(archive.substr(0, archive.size() - 30), layout.target()), kExtractZipFailed);
  // The central directory is intact but an entry's data was cut short.
  std::string cut = archive;
  cut.erase(31, 6);
  EXPECT_EQ(extract(cut, layout.target()), kExtractZipFailed);
  // Only the low 32 bits of the size are read: 4 GiB + n reads n bytes.
  EXPECT_EQ(action.Extract(archive.data(), static_cast<uint32_t>(archive.size()), 1, layout.target().c_str()),
            kExtractOk);
}

TEST(CGZipExtractAction, EncryptedEntriesCannotBeExtractedWithoutPassword) {
  std::string archive = zipArchive({{"secret.txt", "xxxxxxxxxxxx"}});
  // Set the encryption flag in the local and the central header.
  archive[6] |= 1;
  const size_t central = archive.find("PK\x01\x02");
  archive[central + 8] |= 1;
  Layout layout;
  EXPECT_EQ(extract(archive, layout.target()), kExtractZipFailed);
  EXPECT_FALSE(fs::exists(layout.targetPath() / "secret.txt"));
}

}  // namespace
