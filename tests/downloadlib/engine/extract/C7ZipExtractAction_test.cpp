#include "downloadlib/engine/extract/C7ZipExtractAction.h"

#include <gtest/gtest.h>

#include <string>

#include "downloadlib/engine/extract/CreateExtractAction.h"
#include "downloadlib/engine/extract/SevenZipDeclaredSizes.h"
#include "sys/ByteOrder.h"
#include "tests/downloadlib/engine/extract/ExtractTestSupport.h"
#include "tests/support/ExecutableImages.h"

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
                               "-m0=Copy", "-m0=LZMA2 -mhc=off", "-mf=BCJ2 -m0=LZMA -mhc=off"}) {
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

// 198 bytes whose encoded header declares coder properties of 8,590,983,261
// bytes, which the reader would allocate before finding that the header is 32
// bytes long.
constexpr uint8_t kHeaderDeclaring8GB[] = {
    0x37, 0x7a, 0xbc, 0xaf, 0x27, 0x1c, 0x00, 0x04, 0x66, 0xd5, 0x7c, 0x60, 0x86, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x5b, 0x00, 0x00, 0xa5, 0x93, 0x90, 0x74,
    0x01, 0x00, 0x16, 0x21, 0x00, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63, 0x61, 0x62, 0x63, 0x61, 0x62,
    0x63, 0x73, 0x75, 0x62, 0x2f, 0x61, 0x2e, 0x74, 0x78, 0x74, 0x00, 0x00, 0x00, 0x81, 0x33, 0x07,
    0xae, 0x0f, 0x0f, 0xcf, 0xb5, 0xef, 0x10, 0xeb, 0xea, 0x9c, 0xbf, 0x36, 0x3d, 0xfe, 0x74, 0x80,
    0xb1, 0xf2, 0x01, 0xb7, 0x1f, 0xb6, 0xd8, 0x67, 0xab, 0x82, 0x78, 0x1c, 0xa4, 0xc8, 0x62, 0x32,
    0x70, 0x13, 0xe9, 0x4b, 0xd8, 0x63, 0xff, 0xb0, 0x76, 0x71, 0x9a, 0x49, 0x75, 0x14, 0x3a, 0xec,
    0x0a, 0xee, 0xba, 0x5f, 0x6b, 0x9d, 0xc5, 0xac, 0x25, 0x93, 0x15, 0x80, 0x0c, 0xa2, 0xe9, 0x76,
    0x13, 0xbc, 0xd4, 0xa4, 0x84, 0xe2, 0x22, 0x44, 0xde, 0xee, 0x84, 0x37, 0x05, 0xef, 0xe1, 0x53,
    0x9e, 0x29, 0x6f, 0x2c, 0xd8, 0x50, 0x02, 0x9a, 0x15, 0x71, 0xe5, 0x7f, 0xa7, 0xf9, 0xb3, 0x62,
    0x32, 0x69, 0x0f, 0x00, 0x00, 0x00, 0x17, 0x06, 0x1b, 0x01, 0x09, 0x6b, 0x00, 0x07, 0x0b, 0x01,
    0x00, 0x01, 0x23, 0xfd, 0xfe, 0xfe, 0xf2, 0x5d, 0x00, 0x10, 0x00, 0x00, 0x0c, 0x7e, 0x0a, 0x01,
    0x53, 0x58, 0x9b, 0xcb, 0x00, 0x00,
};

TEST(SevenZipDeclaredSizes, AnArchiveDeclaringGigabytesIsRefusedBeforeTheReaderAllocates) {
  EXPECT_FALSE(sevenzip::DeclaredSizesWithin(kHeaderDeclaring8GB, sizeof kHeaderDeclaring8GB,
                                             sevenzip::kEngineArchiveLimits));
  // Cut anywhere, the look stays within the bytes (the sanitizer build watches);
  // once the properties' length is in, it is refused.
  for (size_t cut = 0; cut < sizeof kHeaderDeclaring8GB; ++cut) {
    const bool within = sevenzip::DeclaredSizesWithin(kHeaderDeclaring8GB, cut, sevenzip::kEngineArchiveLimits);
    if (cut >= 187) {
      EXPECT_FALSE(within) << cut;
    }
  }

  extracttest::Layout layout;
  const int result = C7ZipExtractAction().Extract(kHeaderDeclaring8GB, sizeof kHeaderDeclaring8GB, 0,
                                                  layout.target().c_str());
  EXPECT_EQ(result, kExtractOpenFailed);
  EXPECT_TRUE(extracttest::tree(layout.targetPath()).empty());
}

// A 7z file made of the start header and the given next header.
std::string sevenZipWithHeader(const std::string& header) {
  std::string file = std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8) + std::string(24, '\0');
  testsupport::put64(file, 20, header.size());  // next header right after the start header
  return file + header;
}
// A number in the header's variable-length form, always in its nine-byte shape.
std::string number(uint64_t n) {
  std::string s(1, '\xFF');
  sys::appendLittleEndian(s, n);
  return s;
}
// Pack info for one stream, then one LZMA folder declaring unpackSize.
std::string streams(uint64_t unpackSize, uint64_t propsSize = 5, uint64_t folders = 1) {
  return std::string("\x06\x00\x01\x09\x10\x00\x07\x0B", 8) + number(folders) +
         std::string("\x00\x01\x23\x03\x01\x01", 6) + number(propsSize) + std::string(5, '\x5D') + "\x0C" +
         number(unpackSize) + std::string(1, '\0');
}

TEST(SevenZipDeclaredSizes, DeclaredSizesAreHeldToTheLimitsOfEachHeaderKind) {
  const std::string encoded = "\x17", plain = std::string("\x01\x04", 2);
  const struct {
    const char* what;
    std::string header;
    bool within;
  } cases[] = {
      {"encoded header of 1 KiB", encoded + streams(1024), true},
      {"encoded header at the limit", encoded + streams(64u << 20), true},
      {"encoded header above the limit", encoded + streams((64u << 20) + 1), false},
      {"plain header, 1 GiB folder", plain + streams(1u << 30), true},
      {"plain header, folder above 1 GiB", plain + streams((uint64_t{1} << 30) + 1), false},
      {"properties longer than the header", encoded + streams(1024, 4096), false},
      {"more folders than header bytes", encoded + streams(1024, 5, 1u << 20), false},
      {"neither header kind", std::string("\x05") + streams(uint64_t{1} << 40), true},
  };
  for (const auto& c : cases) {
    const std::string file = sevenZipWithHeader(c.header);
    EXPECT_EQ(sevenzip::DeclaredSizesWithin(reinterpret_cast<const uint8_t*>(file.data()), file.size(),
                                            sevenzip::kEngineArchiveLimits),
              c.within)
        << c.what;
  }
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
