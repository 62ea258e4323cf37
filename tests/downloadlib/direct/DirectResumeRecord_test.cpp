// The direct route's resume record: its text survives a round trip, a torn or
// foreign text is no record at all, and a record is replaced whole.
#include "downloadlib/direct/DirectResumeRecord.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sys/File.h"
#include "tests/support/TempDir.h"

namespace {

// Builds an entry of 1 MiB whose done count equals the total when complete and is 65536 otherwise,
// so a mix-up of the two states shows in more than the flag. The url holds two addresses joined by
// "|", and the validator keeps its quotes, so both must pass through the text unchanged.
DirectResumeFile sampleFile(const std::string& name, bool complete) {
  DirectResumeFile f;
  f.url = "https://a.test/" + name + "|http://b.test/" + name;
  f.folder = "/games/orbeth/";
  f.name = name;
  f.validator = "\"5f1e-100000\"";
  f.total = 1048576;
  f.identity = {2049, 1234567};
  f.done = complete ? 1048576 : 65536;
  f.complete = complete;
  return f;
}

TEST(DirectResumeRecordTest, RecordTextRoundTripsAndLeavesOutFilesWithLineBreaks) {
  // The entry with the line break stands last, so once it is left out, read[i] still lines up with
  // files[i] in the loop below.
  DirectResumeFile broken = sampleFile("c.bin", false);
  broken.name = "c\n.bin";
  const std::vector<DirectResumeFile> files = {sampleFile("a.bin", false), sampleFile("b.bin", true), broken};
  std::vector<DirectResumeFile> read;
  ASSERT_TRUE(directresume::Parse(directresume::Format(files), &read));
  ASSERT_EQ(read.size(), 2u);
  for (size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(read[i].url, files[i].url);
    EXPECT_EQ(read[i].folder, files[i].folder);
    EXPECT_EQ(read[i].name, files[i].name);
    EXPECT_EQ(read[i].validator, files[i].validator);
    EXPECT_EQ(read[i].total, files[i].total);
    EXPECT_EQ(read[i].identity, files[i].identity);
    EXPECT_EQ(read[i].done, files[i].done);
    EXPECT_EQ(read[i].complete, files[i].complete);
  }
  // Find hands back a pointer into the vector it was given, which is why addresses are compared.
  // The same url and name under another folder is no match.
  EXPECT_EQ(directresume::Find(read, files[1].url, files[1].folder, "b.bin"), &read[1]);
  EXPECT_EQ(directresume::Find(read, files[1].url, "/elsewhere/", "b.bin"), nullptr);
}

TEST(DirectResumeRecordTest, ATornOrForeignTextIsNoRecord) {
  // The text ends in "end\n", so cutting 4 characters takes off exactly that line and leaves the
  // entry's own lines intact.
  const std::string whole = directresume::Format({sampleFile("a.bin", false)});
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"an empty text", ""},
      {"a text cut before its end line", whole.substr(0, whole.size() - 4)},
      {"a text cut inside a line", whole.substr(0, whole.size() / 2)},
      {"another format", "qdx-direct-resume 2\nend\n"},
      {"a field without a file", "qdx-direct-resume 1\nurl http://a.test/x\nend\n"},
      {"an unknown field", "qdx-direct-resume 1\nfile\ncolour blue\nend\n"},
      {"a number that is not one", "qdx-direct-resume 1\nfile\ndone 12x\nend\n"},
      {"lines after the end", whole + "file\n"},
  };
  for (const auto& c : cases) {
    std::vector<DirectResumeFile> read;
    EXPECT_FALSE(directresume::Parse(c.text, &read)) << c.what;
  }
}

TEST(DirectResumeRecordTest, ARecordIsReplacedWholeAndNamedByItsWholeKey) {
  testsupport::TempDir data;
  // Set before the first RecordPath call, so that the records land in the temporary folder and not
  // in the user's own data.
  setenv("XDG_DATA_HOME", data.str().c_str(), 1);
  const std::string path = directresume::RecordPath("/g/x");
  // The SHA-256 of "/g/x", in hexadecimal: no text of the key reaches the path.
  EXPECT_NE(path.find("direct-resume/e83d34d9c46d819e0f70b40936560b07a383e91aac2418d1e5b55b9a16fdb23d"), std::string::npos) << path;
  EXPECT_EQ(directresume::RecordPath(""), "");
  // Folders alike in their first 32 characters and beyond keep records of their own.
  const std::string longFolder = "/home/player/Games/Orbeth/version-2026/";
  // The shared prefix is 39 characters long, so these keys differ only in their 40th.
  EXPECT_NE(directresume::RecordPath(longFolder + "a"), directresume::RecordPath(longFolder + "b"));

  // Two entries are saved first, then one over them: a save that merged or appended would load
  // more than one entry or an incomplete "a.bin".
  ASSERT_TRUE(directresume::Save(path, {sampleFile("a.bin", false), sampleFile("b.bin", false)}));
  ASSERT_TRUE(directresume::Save(path, {sampleFile("a.bin", true)}));
  std::vector<DirectResumeFile> read;
  ASSERT_TRUE(directresume::Load(path, &read));
  ASSERT_EQ(read.size(), 1u);
  EXPECT_TRUE(read[0].complete);
  // No sibling with the ".new" suffix may remain after a save.
  EXPECT_FALSE(sys::fileExists(path + ".new"));
  directresume::Remove(path);
  EXPECT_FALSE(directresume::Load(path, &read));
}

}  // namespace
