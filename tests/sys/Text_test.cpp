/*
 * Pins what the text helpers do with literal bytes: UTF-8 to UTF-16 and back, repair of ill-formed
 * input, encoding of single code points, and trimming. The tests share no state and can run in any
 * order.
 */
#include "sys/Text.h"

#include <gtest/gtest.h>

namespace {

TEST(Text, ConvertsBetweenUtf8AndUtf16BothWays) {
  const std::string utf8 = "\xE6\xAD\xA3\xE5\x9C\xA8 a \xF0\x9F\x98\x80";  // 正在 a 😀
  std::u16string wide = sys::utf8ToUtf16(utf8);
  EXPECT_EQ(wide, u"\u6B63\u5728 a \U0001F600");
  EXPECT_EQ(sys::utf16ToUtf8(wide), utf8);
  // Checked as a round trip, so nothing is asserted about the UTF-16 text in between.
  EXPECT_EQ(sys::utf16ToSystem(sys::systemToUtf16(utf8)), utf8);
}

TEST(Text, IllFormedInputBecomesReplacementCharacters) {
  struct Case {
    std::string input;
    std::u16string expected;
  };
  // One U+FFFD is expected per ill-formed byte, so the three bytes of the surrogate give three.
  const Case cases[] = {
      {"a\xFF" "b", u"a\uFFFDb"},             // a byte that never starts a sequence
      {"\xE6\xAD", u"\uFFFD\uFFFD"},          // a sequence cut short
      {"\xC0\xAF", u"\uFFFD\uFFFD"},          // an overlong "/"
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"}, // an encoded surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(sys::utf8ToUtf16(c.input), c.expected) << c.input;
  EXPECT_EQ(sys::utf16ToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");  // a lone surrogate
}

TEST(Text, AppendsEachLengthOfUtf8AtItsBoundaries) {
  // The last code point of one length stands next to the first of the following length: 7F and 80,
  // 7FF and 800.
  const std::pair<char32_t, std::string> cases[] = {
      {U'\x7F', "\x7F"},         {U'\x80', "\xC2\x80"},         {U'\x7FF', "\xDF\xBF"},
      {U'\x800', "\xE0\xA0\x80"}, {U'\xFFFF', "\xEF\xBF\xBF"}, {U'\x10000', "\xF0\x90\x80\x80"},
      {U'\x10FFFF', "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& [codePoint, bytes] : cases) {
    // The "a" shows that the bytes are appended and existing text is kept.
    std::string out = "a";
    sys::appendUtf8(out, codePoint);
    EXPECT_EQ(out, "a" + bytes) << static_cast<uint32_t>(codePoint);
  }
}

TEST(Text, TrimsAsciiWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(sys::trimmed(" \t\r\n\v\fa b\t \r\n"), "a b");
  EXPECT_EQ(sys::trimmed(" \t\r\n"), "");
  EXPECT_EQ(sys::trimmed(""), "");
  EXPECT_EQ(sys::trimmed("\xC2\xA0x"), "\xC2\xA0x");  // no-break space is not ASCII
}

}  // namespace
