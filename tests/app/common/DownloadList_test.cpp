/*
 * Feeds byte strings to ParseDownloadList and checks the status and lines it returns. The first
 * two tests run tables of inputs for splitting, trimming, skipped lines and a leading byte order
 * mark, and expect status Ok throughout. The other two find the length limit of a line by going
 * one byte past it. Cases share no state, so one can be added or removed without touching its
 * neighbours.
 */
#include "app/common/DownloadList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

TEST(ParseDownloadList, SplitsTrimsAndSkipsAsTheListFilesAreWritten) {
  struct Case {
    const char* what;
    std::string data;
    Lines lines;
  };
  // LF alone splits; a CR at a line's end goes with the white space, while one inside the line
  // stays. The three-byte minimum is for a last line without a line end: "ab" is dropped there and
  // "abc" kept.
  const Case cases[] = {
      {"CR LF ends, a blank CR LF line between them",
       "http://h/a.bin\r\n\r\nhttp://h/b.bin\r\n", {"http://h/a.bin", "http://h/b.bin"}},
      {"LF ends", "http://h/a\nhttp://h/b\n", {"http://h/a", "http://h/b"}},
      {"blank LF lines anywhere", "\n\nhttp://h/a\n\n\nhttp://h/b\n\n", {"http://h/a", "http://h/b"}},
      {"a lone CR is part of the line, then trimmed", "http://h/a\r\rhttp://h/b\r\n",
       {"http://h/a\r\rhttp://h/b"}},
      {"white space at both ends is trimmed, inside kept", " \thttp://h/a b \t\r\n",
       {"http://h/a b"}},
      {"a white-space-only line is skipped", "   \r\nhttp://h/a\n\t\n", {"http://h/a"}},
      {"alternatives stay one line", "http://a/f.bin|http://b/f.bin\r\n",
       {"http://a/f.bin|http://b/f.bin"}},
      {"a last line of 3 bytes without a line end is taken", "http://h/a\nabc", {"http://h/a", "abc"}},
      {"a last line of 2 bytes is dropped", "http://h/a\nab", {"http://h/a"}},
      {"a last line of 1 byte is dropped", "http://h/a\r\nb", {"http://h/a"}},
      {"a short last line after blank lines is still short", "http://h/a\n\n\nab", {"http://h/a"}},
      {"a final lone CR is an ordinary byte", "http://h/a\r", {"http://h/a"}},
      {"a whole list on one unterminated line", "http://h/only", {"http://h/only"}},
      {"empty data is an empty list", "", {}},
      {"only line ends is an empty list", "\r\n\n\r\n", {}},
  };
  for (const Case& c : cases) {
    const DownloadList list = ParseDownloadList(c.data);
    EXPECT_EQ(list.status, DownloadListStatus::Ok) << c.what;
    EXPECT_EQ(list.lines, c.lines) << c.what;
  }
}

TEST(ParseDownloadList, AByteOrderMarkAtTheStartIsNoPartOfTheFirstAddress) {
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    const char* what;
    std::string data;
    Lines lines;
  };
  // The mark comes off before the last line is measured: the mark plus "ab" is five bytes, but the
  // two left are under the three an unterminated line needs. In the half mark, the escape \xBB
  // ends at the h, which is no hexadecimal digit.
  const Case cases[] = {
      {"a mark before the first address", bom + "http://h/a\r\nhttp://h/b\r\n", {"http://h/a", "http://h/b"}},
      {"a mark before a blank first line", bom + "\r\nhttp://h/a\n", {"http://h/a"}},
      {"a mark and white space", bom + "  http://h/a\n", {"http://h/a"}},
      {"a mark alone is an empty list", bom, {}},
      {"a mark and two bytes leave too short a last line", bom + "ab", {}},
      {"only the first mark goes", bom + bom + "http://h/a\n", {bom + "http://h/a"}},
      {"a mark further on stays", "http://h/a\n" + bom + "http://h/b\n", {"http://h/a", bom + "http://h/b"}},
      {"half a mark stays", "\xEF\xBBhttp://h/a\n", {"\xEF\xBBhttp://h/a"}},
  };
  for (const Case& c : cases) {
    const DownloadList list = ParseDownloadList(c.data);
    EXPECT_EQ(list.status, DownloadListStatus::Ok) << c.what;
    EXPECT_EQ(list.lines, c.lines) << c.what;
  }
}

TEST(ParseDownloadList, LinesUpTo1023BytesAreAcceptedLongerOnesStopTheReading) {
  const std::string fits(1023, 'u');
  const std::string tooLong(1024, 'u');

  // With an empty end the long line runs into the next address and makes one line of 1024 + 10 =
  // 1034 bytes, which is refused as well.
  for (const char* end : {"\r\n", "\n", ""}) {
    const DownloadList ok = ParseDownloadList("http://h/a\n" + fits + end);
    EXPECT_EQ(ok.status, DownloadListStatus::Ok) << "end " << end;
    EXPECT_EQ(ok.lines, (Lines{"http://h/a", fits})) << "end " << end;

    const DownloadList bad = ParseDownloadList("http://h/a\n" + tooLong + end + "http://h/b\n");
    EXPECT_EQ(bad.status, DownloadListStatus::LineTooLong) << "end " << end;
    // Lines read before the error are still returned, so a caller has to look at the status to
    // know that the list is cut short.
    EXPECT_EQ(bad.lines, Lines{"http://h/a"}) << "the lines after the long one are not read";
  }
}

TEST(ParseDownloadList, TheLimitCountsTheRawLineButNotItsEndOrBlankLinesBeforeIt) {
  // The blank lines hold four bytes, so a count that included them would reach 1027. The space in
  // the second check makes 1024 raw bytes, although trimming would leave 1023.
  const std::string fits(1023, 'u');
  // Blank lines before a full-length line do not push it over the limit.
  EXPECT_EQ(ParseDownloadList("\n\r\n\n" + fits + "\n").lines, Lines{fits});
  // White space inside the line counts: the limit is on what the file holds.
  EXPECT_EQ(ParseDownloadList(" " + fits + "\n").status, DownloadListStatus::LineTooLong);
}

}  // namespace
