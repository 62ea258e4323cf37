#include "downloadlib/engine/extract/C7ZipExtractAction.h"

#include <gtest/gtest.h>

#include <string>

#include "downloadlib/engine/extract/CreateExtractAction.h"
#include "tests/downloadlib/engine/extract/ExtractTestSupport.h"

namespace {

using namespace extracttest;
using testsupport::readAll;
using testsupport::TempDir;
using testsupport::writeAll;

class C7ZipExtractActionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveTool("7zz")) GTEST_SKIP() << "7zz is not installed";
  }

  // Archives the named entries of dir (run inside dir) with the given switches.
  std::string make7z(const std::string& switches, const std::string& entries, const fs::path& dir) {
    const std::string archive = work_.file("a" + std::to_string(count_++) + ".7z");
    EXPECT_EQ(run("cd " + quoted(dir.string()) + " && 7zz a " + switches + " " + quoted(archive) + " " + entries), 0);
    return readAll(archive);
  }

  int extract(const std::string& archive, const std::string& target) {
    return C7ZipExtractAction().Extract(archive.data(), static_cast<uint32_t>(archive.size()), 0, target.c_str());
  }

  TempDir work_;
  int count_ = 0;
};

TEST_F(C7ZipExtractActionTest, EveryCoderAndLayoutExtractsByteIdentical) {
  TempDir source;
  writeSourceTree(source.path());
  const auto expected = tree(source.path());
  for (const char* switches : {"-m0=LZMA -ms=off", "-m0=LZMA -ms=on", "-m0=LZMA2 -ms=off", "-m0=LZMA2 -ms=on",
                               "-mf=BCJ -m0=LZMA -ms=on", "-mf=BCJ -m0=LZMA2 -ms=off", "-mf=BCJ2 -m0=LZMA -ms=on",
                               "-m0=Copy"}) {
    SCOPED_TRACE(switches);
    Layout layout;
    const std::string archive = make7z(switches, "*", source.path());
    ASSERT_EQ(extract(archive, layout.target()), kExtractOk);
    EXPECT_EQ(tree(layout.targetPath()), expected);
    EXPECT_EQ(fs::status(layout.targetPath() / "QDXDownloadV32.exe").permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
    EXPECT_TRUE(layout.outsideTarget().empty());
  }
}

TEST_F(C7ZipExtractActionTest, NamesBeyondAsciiAndReplacedFiles) {
  TempDir source;
  fs::create_directories(source.path() / "\xE8\xB3\x87\xE6\x96\x99");
  writeAll(source.file("\xE8\xB3\x87\xE6\x96\x99/\xE5\xBC\x95\xE6\x93\x8E.txt"), "new");
  Layout layout;
  fs::create_directories(layout.targetPath() / "\xE8\xB3\x87\xE6\x96\x99");
  writeAll(layout.target() + "\xE8\xB3\x87\xE6\x96\x99/\xE5\xBC\x95\xE6\x93\x8E.txt", "old and longer");
  ASSERT_EQ(extract(make7z("", "*", source.path()), layout.target()), kExtractOk);
  EXPECT_EQ(readAll(layout.target() + "\xE8\xB3\x87\xE6\x96\x99/\xE5\xBC\x95\xE6\x93\x8E.txt"), "new");
}

TEST_F(C7ZipExtractActionTest, BadArgumentsLeaveTheFolderAlone) {
  Layout layout;
  const std::string data = "7z";
  C7ZipExtractAction action;
  EXPECT_EQ(action.Extract(nullptr, 10, 0, layout.target().c_str()), kExtractInvalidArguments);
  EXPECT_EQ(action.Extract(data.data(), 0, 0, layout.target().c_str()), kExtractInvalidArguments);
  EXPECT_EQ(action.Extract(data.data(), 2, 0, ""), kExtractInvalidArguments);
  EXPECT_EQ(action.Extract(data.data(), 2, 0, nullptr), kExtractInvalidArguments);
  EXPECT_FALSE(fs::exists(layout.targetPath()));
}

TEST_F(C7ZipExtractActionTest, WhatIsNoReadable7zArchiveCannotBeOpened) {
  TempDir source;
  writeAll(source.file("f.txt"), "content");
  const std::string archive = make7z("", "f.txt", source.path());
  Layout layout;
  EXPECT_EQ(extract("this is not an archive", layout.target()), kExtractOpenFailed);
  EXPECT_EQ(extract(archive.substr(0, 32), layout.target()), kExtractOpenFailed);  // signature header only
  EXPECT_EQ(extract(archive.substr(0, archive.size() - 5), layout.target()), kExtractOpenFailed);
  EXPECT_TRUE(tree(layout.targetPath()).empty());
}

TEST_F(C7ZipExtractActionTest, DataThatDoesNotDecodeFailsAndLeavesNoPartialFile) {
  TempDir source;
  writeAll(source.file("first.bin"), programBytes(200000, 3));
  writeAll(source.file("second.bin"), programBytes(200000, 4));
  // One solid LZMA block; its packed data starts right after the 32-byte
  // signature header, and the archive's header sits at the end.
  std::string archive = make7z("-m0=LZMA -ms=on", "first.bin second.bin", source.path());
  Layout layout;
  fs::create_directories(layout.targetPath());
  writeAll(layout.target() + "second.bin", "the previous version");
  for (size_t i = 32 + 150000; i < 32 + 160000; ++i) archive[i] = static_cast<char>(0xFF);
  EXPECT_EQ(extract(archive, layout.target()), kExtractFailed);
  const auto landed = tree(layout.targetPath());
  // Whatever came out whole may stay; nothing half-decoded carries a real name,
  // and the older file of that name is untouched.
  EXPECT_EQ(landed.count("first.bin") ? landed.at("first.bin") : programBytes(200000, 3), programBytes(200000, 3));
  EXPECT_EQ(landed.at("second.bin"), "the previous version");
  for (const auto& [rel, content] : landed) EXPECT_EQ(rel.find(".~qdx"), std::string::npos) << rel;

  // A stream that cannot even start decoding fails the same way.
  std::string dead = make7z("-m0=LZMA -ms=on", "first.bin", source.path());
  dead[32] = static_cast<char>(0xFF);
  Layout other;
  EXPECT_EQ(extract(dead, other.target()), kExtractFailed);
  EXPECT_FALSE(fs::exists(other.targetPath() / "first.bin"));
}

TEST_F(C7ZipExtractActionTest, HostileEntryNamesLandInsideTheTargetFolder) {
  TempDir outer;
  const fs::path work = outer.path() / "a" / "b";
  fs::create_directories(work / "sub");
  writeAll((outer.path() / "a/up.txt").string(), "up");
  writeAll((work / "sub/inner.txt").string(), "inner");
  writeAll((work / "..\\..\\esc.txt").string(), "backslashes");
  writeAll((work / "C:drive.txt").string(), "drive");
  // -spf keeps "../" and absolute paths in the stored names.
  const std::string absolute = (work / "sub/inner.txt").string();
  const std::string archive =
      make7z("-spf", "../up.txt " + quoted(absolute) + " " + quoted("..\\..\\esc.txt") + " C:drive.txt", work);

  Layout layout;
  ASSERT_EQ(extract(archive, layout.target()), kExtractOk);
  const auto landed = tree(layout.targetPath());
  EXPECT_EQ(landed.at("up.txt"), "up");
  EXPECT_EQ(landed.at("esc.txt"), "backslashes");
  EXPECT_EQ(landed.at("drive.txt"), "drive");
  EXPECT_EQ(landed.at(absolute.substr(1)), "inner");
  EXPECT_TRUE(layout.outsideTarget().empty());
}

TEST_F(C7ZipExtractActionTest, LinksAreRefusedAndTheRestIsExtracted) {
  TempDir source;
  writeAll(source.file("real.txt"), "real");
  fs::create_symlink("/etc/passwd", source.path() / "link");
  fs::create_directories(source.path() / "d");
  fs::create_directory_symlink("/etc", source.path() / "d/dirlink");
  writeAll(source.file("z.txt"), "after the links");
  const std::string archive = make7z("-snl", "real.txt link d z.txt", source.path());

  Layout layout;
  EXPECT_EQ(extract(archive, layout.target()), kExtractFailed);
  const auto landed = tree(layout.targetPath());
  EXPECT_EQ(landed.count("link"), 0u);
  EXPECT_EQ(landed.count("d/dirlink"), 0u);
  EXPECT_EQ(landed.at("real.txt"), "real");
  EXPECT_EQ(landed.at("z.txt"), "after the links");
  EXPECT_TRUE(layout.outsideTarget().empty());
}

TEST(CreateExtractAction, OneActionPerArchiveKind) {
  EXPECT_NE(dynamic_cast<C7ZipExtractAction*>(CreateExtractAction(kArchive7z).get()), nullptr);
  EXPECT_EQ(dynamic_cast<C7ZipExtractAction*>(CreateExtractAction(kArchiveZip).get()), nullptr);
  EXPECT_NE(CreateExtractAction(kArchiveZip), nullptr);
  EXPECT_EQ(CreateExtractAction(kArchiveUnknown), nullptr);
  EXPECT_EQ(CreateExtractAction(3), nullptr);
}

}  // namespace
