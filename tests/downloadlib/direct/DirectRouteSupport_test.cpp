// The direct route's small pieces: URL alternatives, redirect targets, local
// file names and the start of a partial response.
#include "downloadlib/direct/DirectRouteSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "downloadlib/direct/PlatformReportRecord.h"

namespace {

using namespace directroute;

TEST(DirectRouteSupport, AlternativesAreSplitAtEveryBarWithoutEmptyPieces) {
  EXPECT_EQ(splitCandidates("http://a/f|http://b/f"), (std::vector<std::string>{"http://a/f", "http://b/f"}));
  EXPECT_EQ(splitCandidates("|http://a/f||http://b/f|"), (std::vector<std::string>{"http://a/f", "http://b/f"}));
  EXPECT_TRUE(splitCandidates("||").empty());
}

struct LocationCase {
  const char* base;
  const char* location;
  const char* expected;
};

TEST(DirectRouteSupport, LocationsResolveAgainstTheRequestUrl) {
  const LocationCase cases[] = {
      // Absolute, with its own dot segments removed.
      {"http://h/a/b", "https://other:8443/x/../y", "https://other:8443/y"},
      // Network-path reference: the request's scheme, the new host.
      {"https://h/a/b", "//cdn.example/f.bin", "https://cdn.example/f.bin"},
      // Absolute path on the same host and port.
      {"http://h:8080/a/b?q=1", "/c/d", "http://h:8080/c/d"},
      // Relative paths are merged with the request's folder.
      {"http://h/a/b", "c", "http://h/a/c"},
      {"http://h/a/b/", "c", "http://h/a/b/c"},
      {"http://h", "c", "http://h/c"},
      {"http://h/a/b/c", "../d", "http://h/a/d"},
      {"http://h/a/b/c", "./d/./e/../f", "http://h/a/b/d/f"},
      {"http://h/a/b", "../../../../d", "http://h/d"},
      // A query alone keeps the path; a fragment is never sent.
      {"http://h/a/b?x=1", "?y=2", "http://h/a/b?y=2"},
      {"http://h/a/b?x=1", "c#top", "http://h/a/c"},
      // Spaces around the value are not part of it.
      {"http://h/a/b", "  /c  ", "http://h/c"},
      // Nothing to go to.
      {"http://h/a/b", "", ""},
      {"not a url", "c", ""},
  };
  for (const LocationCase& c : cases) {
    EXPECT_EQ(resolveLocation(c.base, c.location), c.expected) << c.base << " + " << c.location;
  }
}

TEST(DirectRouteSupport, OnlyNamesThatStayInsideTheFolderAreUsable) {
  for (const char* good : {"file.bin", "sub/file.bin", "sub\\file.bin", "..hidden", "a..b", ".profile"}) {
    EXPECT_EQ(refusedFileName(good), "") << good;
  }
  for (const char* bad : {"", ".", "..", "../x", "..\\x", "a/../../x", "a/./b", "/etc/passwd", "\\x", "a//b",
                          "dir/"}) {
    EXPECT_NE(refusedFileName(bad), "") << bad;
  }
}

TEST(DirectRouteSupport, LocalPathsUseSlashesAndOneSeparatorBeforeTheName) {
  EXPECT_EQ(localPath("C:\\down\\", "a.bin"), "C:/down/a.bin");
  EXPECT_EQ(localPath("/tmp/down", "sub\\a.bin"), "/tmp/down/sub/a.bin");
  EXPECT_EQ(localPath("/tmp/down/", "a.bin"), "/tmp/down/a.bin");
}

TEST(DirectRouteSupport, ContentRangeGivesTheFirstBytePosition) {
  EXPECT_EQ(contentRangeStart("bytes 100-199/200"), 100);
  EXPECT_EQ(contentRangeStart("Bytes 0-0/1"), 0);
  EXPECT_EQ(contentRangeStart(" bytes 5-9/*"), 5);
  EXPECT_EQ(contentRangeStart("bytes */200"), -1);
  EXPECT_EQ(contentRangeStart("items 1-2/3"), -1);
  EXPECT_EQ(contentRangeStart("bytes 12"), -1);
  EXPECT_EQ(contentRangeStart("bytes 99999999999999999999-1/2"), -1);
}

TEST(PlatformReportRecord, RecordsAreLaidOutForTheRelay) {
  PlatformReportRecord record;
  const std::string longUrl(300, 'u');
  FillReportRecord(&record, "0123456789abcdef0123456789abcdef", longUrl, 0x0102030405060708LL);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 32), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(bytes[32], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 33)), std::string(255, 'u'));
  EXPECT_EQ(bytes[33 + 255], 0);
  EXPECT_EQ(bytes[289], 0x08);
  EXPECT_EQ(bytes[296], 0x01);
  EXPECT_EQ(bytes[297], 1);
  EXPECT_EQ(ReportRecordReceived(record), 0x0102030405060708LL);
}

}  // namespace
