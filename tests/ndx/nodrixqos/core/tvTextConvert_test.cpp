/*
 * Converts text between UTF-8 and the ANSI form. Ill-formed bytes become U+FFFD and the call still
 * answers ST_CP_OK, so the status does not reveal a replacement.
 */
#include "ndx/nodrixqos/core/tvTextConvert.h"

#include <gtest/gtest.h>

namespace {

// "下載完成" (download complete) in UTF-8.
constexpr const char* kChinese = "\xE4\xB8\x8B\xE8\xBC\x89\xE5\xAE\x8C\xE6\x88\x90";

TEST(tvTextConvertTest, ChineseTextSurvivesTheRoundTrip) {
  const tvCString utf8(kChinese);
  tvCString ansi;
  tvCString back;
  EXPECT_EQ(tvUtf8ToAnsi(utf8, ansi), ST_CP_OK);
  EXPECT_EQ(tvAnsiToUtf8(ansi, back), ST_CP_OK);
  EXPECT_STREQ(back.c_str(), kChinese);
}

TEST(tvTextConvertTest, IllFormedByteBecomesTheReplacementCharacter) {
  // The literal is split because the hex escape would otherwise take in the b that follows.
  tvCString text("a\xFF" "b\xE4\xB8\x8B");
  EXPECT_EQ(tvUtf8ToAnsi(text, text), ST_CP_OK);  // in place
  EXPECT_STREQ(text.c_str(), "a\xEF\xBF\xBD" "b\xE4\xB8\x8B");

  tvCString truncated("\xE4\xB8");
  tvCString out("previous text");
  // The input is the first two bytes of a three-byte character; both are replaced separately,
  // hence two U+FFFD.
  EXPECT_EQ(tvAnsiToUtf8(truncated, out), ST_CP_OK);
  EXPECT_STREQ(out.c_str(), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(tvTextConvertTest, EmptySourceEmptiesTheTarget) {
  tvCString out("previous text");
  EXPECT_EQ(tvUtf8ToAnsi(tvCString(), out), ST_CP_OK);
  EXPECT_TRUE(out.IsEmpty());
}

}  // namespace
