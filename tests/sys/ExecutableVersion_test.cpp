#include "sys/ExecutableVersion.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/ExecutableImages.h"
#include "tests/support/TempDir.h"

namespace {

using testsupport::elfImage;
using testsupport::packageNote;
using testsupport::peImage;
using testsupport::versionInfo;

std::string versionOf(const std::string& image, uint16_t language = 0x0404) {
  return sys::fileVersionFromImage(
      std::span(reinterpret_cast<const uint8_t*>(image.data()), image.size()), language);
}

TEST(ExecutableVersion, PeFilesAnswerFromTheStringTableOfTheirTranslation) {
  // The translation 0x0404 / 950 selects the table "040403B6".
  const std::string info = versionInfo({{"040904B0", "1.0.0.1"}, {"040403B6", "3.5.0.2"}}, {0x03B60404});
  EXPECT_EQ(versionOf(peImage(info)), "3.5.0.2");
  EXPECT_EQ(versionOf(peImage(info, /*pe32Plus=*/true)), "3.5.0.2");
  // Table keys are matched without regard to case.
  EXPECT_EQ(versionOf(peImage(versionInfo({{"040403b6", "7"}}, {0x03B60404}))), "7");
}

TEST(ExecutableVersion, WithoutASingleTranslationTheUserLanguageAndCodePage04B0AreUsed) {
  const auto twoTables = std::vector<std::pair<std::string, std::string>>{{"040904B0", "en"}, {"040404B0", "tw"}};
  EXPECT_EQ(versionOf(peImage(versionInfo(twoTables, {})), 0x0404), "tw");
  EXPECT_EQ(versionOf(peImage(versionInfo(twoTables, {})), 0x0409), "en");
  // Two translations are not "one 4-byte value" either.
  EXPECT_EQ(versionOf(peImage(versionInfo(twoTables, {0x04B00409, 0x04B00404})), 0x0404), "tw");
  // No table for the language: no version.
  EXPECT_EQ(versionOf(peImage(versionInfo(twoTables, {})), 0x0412), "");
}

TEST(ExecutableVersion, ElfFilesAnswerFromThePackageMetadataNote) {
  const std::string json = R"({"type":"deb","name":"qdx","nested":{"version":"no"},"list":[1,"x",{}],"version":"3.5.0.2"})";
  EXPECT_EQ(versionOf(elfImage(packageNote(json))), "3.5.0.2");
  EXPECT_EQ(versionOf(elfImage(packageNote(json), /*segmentsOnly=*/true)), "3.5.0.2");
  EXPECT_EQ(versionOf(elfImage(packageNote(R"({"version":"2.0 \u4e2d\"q\""})"))), "2.0 \xE4\xB8\xAD\"q\"");
  // A note without a version, or with one that is not text, gives none.
  EXPECT_EQ(versionOf(elfImage(packageNote(R"({"name":"qdx"})"))), "");
  EXPECT_EQ(versionOf(elfImage(packageNote(R"({"version":3})"))), "");
  EXPECT_EQ(versionOf(elfImage(packageNote("not json"))), "");
}

TEST(ExecutableVersion, DamagedOrForeignImagesHaveNoVersion) {
  const std::string pe = peImage(versionInfo({{"040904B0", "1.2"}}, {0x04B00409}));
  const std::string elf = elfImage(packageNote(R"({"version":"1.2"})"));
  ASSERT_EQ(versionOf(pe), "1.2");
  ASSERT_EQ(versionOf(elf), "1.2");
  EXPECT_EQ(versionOf(""), "");
  EXPECT_EQ(versionOf("#!/bin/sh\necho hi\n"), "");
  // Every truncation of a valid image is read without crossing its end (the
  // sanitizer build watches that) and answers either nothing or the version.
  for (const std::string& image : {pe, elf}) {
    for (size_t n = 0; n < image.size(); ++n) {
      const std::string v = versionOf(image.substr(0, n));
      EXPECT_TRUE(v.empty() || v == "1.2") << n;
    }
  }
  // Deeply nested JSON is refused rather than followed.
  EXPECT_EQ(versionOf(elfImage(packageNote("{\"a\":" + std::string(100000, '[') + "}"))), "");
}

TEST(ExecutableVersion, FilesOnDisk) {
  testsupport::TempDir dir;
  testsupport::writeAll(dir.file("engine"), elfImage(packageNote(R"({"version":"9.9"})")));
  EXPECT_EQ(sys::executableFileVersion(dir.file("engine")), "9.9");
  EXPECT_EQ(sys::executableFileVersion(dir.file("missing")), "");
  EXPECT_EQ(sys::executableFileVersion(""), "");
  EXPECT_EQ(sys::executableFileVersion(dir.str()), "");
}

#ifdef QDX_PACKAGE_NOTE_FIXTURE
TEST(ExecutableVersion, AProgramLinkedWithPackageMetadataAnswersItsVersion) {
  EXPECT_EQ(sys::executableFileVersion(QDX_PACKAGE_NOTE_FIXTURE), "3.5.0.2");
}
#endif

}  // namespace
