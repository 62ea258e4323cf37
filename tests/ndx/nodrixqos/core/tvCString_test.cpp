/*
 * Pins down the storage rules of a byte string that keeps up to 3 bytes inside the object and
 * longer text on the heap. Many checks compare c_str() addresses, which shows whether a buffer was
 * reused, replaced or handed over. Others cover sources that lie inside the string itself,
 * embedded zero bytes, and the results for null, negative and oversize arguments.
 */
#include "ndx/nodrixqos/core/tvCString.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

// Takes the length from the string, so bytes after an embedded zero are compared too; EXPECT_STREQ
// would stop at the zero.
std::string bytesOf(const tvCString& s) { return std::string(s.c_str(), static_cast<size_t>(s.Length())); }

TEST(tvCStringTest, ShortTextStaysInlineAndLongTextMovesToHeapAndBack) {
  tvCString s;
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_TRUE(s.IsInline());
  EXPECT_STREQ(s.c_str(), "");

  s.Assign("abc");
  EXPECT_TRUE(s.IsInline());
  EXPECT_EQ(s.Length(), 3);

  s.Append("d");
  EXPECT_FALSE(s.IsInline());
  EXPECT_STREQ(s.c_str(), "abcd");
  EXPECT_EQ(s.Length(), 4);

  // Shrinking to 3 bytes or less frees the heap buffer (LeakSanitizer would
  // report it otherwise) and brings the text back inline.
  s.Assign("xy");
  EXPECT_TRUE(s.IsInline());
  EXPECT_STREQ(s.c_str(), "xy");
  EXPECT_EQ(s.Length(), 2);

  EXPECT_STREQ(tvCString('q').c_str(), "q");
  EXPECT_EQ(tvCString('q').Length(), 1);
}

TEST(tvCStringTest, HeapBufferIsReusedOnlyWhenTheCurrentLengthCoversTheNewOne) {
  tvCString s("abcdefghijklmnopqrst");  // 20 bytes
  const char* twentyByteBuffer = s.c_str();

  s.Assign("0123456789");
  EXPECT_EQ(s.c_str(), twentyByteBuffer);
  EXPECT_STREQ(s.c_str(), "0123456789");
  EXPECT_EQ(s.Length(), 10);

  // The buffer could hold 15 bytes, but only the current length (10) counts.
  s.Assign("ABCDEFGHIJKLMNO");
  EXPECT_NE(s.c_str(), twentyByteBuffer);
  EXPECT_STREQ(s.c_str(), "ABCDEFGHIJKLMNO");
  EXPECT_EQ(s.Length(), 15);
}

TEST(tvCStringTest, AppendAlwaysTakesAFreshBufferOnceLong) {
  tvCString s("abcdefgh");
  const char* before = s.c_str();
  // Takes one of the two bytes, giving 9 in all. The old buffer is still allocated while the new
  // one is filled from it, so the two addresses must differ.
  s.Append("ij", 1);
  EXPECT_NE(s.c_str(), before);
  EXPECT_STREQ(s.c_str(), "abcdefghi");

  tvCString shortText("a");
  shortText.Append("b");
  shortText.Append(nullptr);
  shortText.Append(nullptr, 4);
  shortText.Append(tvCString("c"));
  EXPECT_TRUE(shortText.IsInline());
  EXPECT_STREQ(shortText.c_str(), "abc");
}

// A zero first byte clears the string even when the count says more bytes follow, whereas a zero
// further on is kept, as withZero shows in a later test.
TEST(tvCStringTest, EmptyNullOrZeroFirstByteSourceClearsTheString) {
  const struct {
    const char* what;
    void (*assign)(tvCString&);
  } cases[] = {
      {"bytes starting with zero", [](tvCString& s) { s.Assign("\0abcdef", 7); }},
      {"null text", [](tvCString& s) { s.Assign(static_cast<const char*>(nullptr)); }},
      {"empty text", [](tvCString& s) { s.Assign(""); }},
      {"null bytes", [](tvCString& s) { s.Assign(nullptr, 5); }},
      {"negative byte count", [](tvCString& s) { s.Assign("abcdef", -1); }},
  };
  for (const auto& c : cases) {
    // Both starting states matter: one is inline already, the other has a heap buffer that must be
    // given up before the string is inline again.
    for (const char* start : {"ab", "long enough for the heap"}) {
      tvCString s(start);
      c.assign(s);
      EXPECT_TRUE(s.IsEmpty()) << c.what << " on " << start;
      EXPECT_TRUE(s.IsInline()) << c.what << " on " << start;
      EXPECT_STREQ(s.c_str(), "") << c.what << " on " << start;
    }
  }
}

TEST(tvCStringTest, ByteAssignmentKeepsTheGivenLength) {
  tvCString s;
  s.Assign("abcdefgh", 5);
  EXPECT_EQ(bytesOf(s), "abcde");
  s.Assign("xyz!", 2);
  EXPECT_EQ(bytesOf(s), "xy");
  EXPECT_STREQ(s.c_str(), "xy");
}

TEST(tvCStringTest, SourcesInsideTheStringItselfAreReadBeforeAnythingIsFreed) {
  tvCString tail("hello world");
  // Offset 6 leaves 5 bytes against a current length of 11, which is why the same buffer serves as
  // source and target.
  tail.Assign(tail.c_str() + 6);  // reuses the buffer, overlapping copy
  EXPECT_STREQ(tail.c_str(), "world");

  tvCString toInline("abcdefgh");
  // The 2 bytes left fit inline, so the heap buffer goes away; they must be copied out of it
  // before it is freed.
  toInline.Assign(toInline.c_str() + 6);  // heap to inline
  EXPECT_STREQ(toInline.c_str(), "gh");

  tvCString grow("abcd");
  grow.Assign(grow.c_str(), 4);
  grow.Append(grow);  // new buffer filled from the old one
  EXPECT_STREQ(grow.c_str(), "abcdabcd");

  tvCString self("self assignment");
  const tvCString& alias = self;
  self = alias;
  EXPECT_STREQ(self.c_str(), "self assignment");
}

TEST(tvCStringTest, CopiesOwnTheirBuffersAndMovesHandThemOver) {
  tvCString original("a long original");
  tvCString copy(original);
  EXPECT_NE(copy.c_str(), original.c_str());
  EXPECT_TRUE(copy.Equals(original));
  copy.ToLower();
  copy.Assign("changed copy text");
  EXPECT_STREQ(original.c_str(), "a long original");

  tvCString withZero;
  withZero.Assign("ab\0cdef", 7);
  EXPECT_EQ(bytesOf(tvCString(withZero)), std::string("ab\0cdef", 7));

  // A move passes the heap buffer on by address, without copying the text, and leaves the source
  // empty.
  const char* buffer = original.c_str();
  tvCString moved(std::move(original));
  EXPECT_EQ(moved.c_str(), buffer);
  EXPECT_TRUE(original.IsEmpty());  // NOLINT(bugprone-use-after-move): moved-from state is defined

  // The target already owns a heap buffer, so move assignment has to free that one as well as take
  // over the other.
  tvCString target("another heap text");
  target = std::move(moved);
  EXPECT_EQ(target.c_str(), buffer);
  EXPECT_TRUE(moved.IsEmpty());  // NOLINT(bugprone-use-after-move)

  tvCString assigned("xy");
  assigned = target;
  EXPECT_STREQ(assigned.c_str(), "a long original");
  EXPECT_NE(assigned.c_str(), target.c_str());
}

TEST(tvCStringTest, ToLowerChangesOnlyAsciiCapitals) {
  // '@' and '[' are the ASCII neighbours of 'A' and 'Z', so a range that is off by one would
  // change them. 0xC3 0x84 is a capital letter in UTF-8 and stays as it is.
  tvCString s("@AMZ[`az\xC3\x84~");
  s.ToLower();
  EXPECT_STREQ(s.c_str(), "@amz[`az\xC3\x84~");

  tvCString shortText("@Z[");
  shortText.ToLower();
  EXPECT_STREQ(shortText.c_str(), "@z[");
}

TEST(tvCStringTest, CompareWorksLikeStrcmpOnBytes) {
  const tvCString s("abc");
  EXPECT_EQ(s.Compare("abc"), 0);
  EXPECT_LT(s.Compare("abd"), 0);
  EXPECT_GT(s.Compare("abb"), 0);
  EXPECT_GT(s.Compare("ab"), 0);
  EXPECT_LT(s.Compare("abcd"), 0);
  EXPECT_GT(s.Compare(nullptr), 0);
  // 0xC3 is 195 as an unsigned byte and sorts after 'a', which is 97; as a signed char it would be
  // negative and turn the result round.
  EXPECT_LT(s.Compare("\xC3"), 0);  // bytes compare unsigned
  EXPECT_TRUE(s.Equals(tvCString("abc")));
  EXPECT_FALSE(s.Equals(tvCString("ABC")));
  EXPECT_TRUE(tvCString() == tvCString(""));
}

// The count limit applies before clamping: 0x100000 is accepted and cut to the 6 bytes present,
// while 0x100001 gives an empty result although clamping would bring it to the same 6.
TEST(tvCStringTest, SubstringClampsTheCountAndRejectsBadArguments) {
  const struct {
    const char* text;
    int32_t start;
    int32_t count;
    const char* expected;
  } cases[] = {
      {"abc", 5, 3, ""},                // start beyond the length
      {"abcdef", 1, 100, "bcdef"},      // count cut to what is left
      {"abcdef", 2, 2, "cd"},
      {"abcdef", 6, 2, ""},             // start at the end
      {"abcdef", 0, 0x100000, "abcdef"},
      {"abcdef", 0, 0x100001, ""},      // oversize count
      {"abcdef", -1, 2, ""},
      {"abcdef", 1, -2, ""},
      {"abcdef", 1, 0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(tvCString(c.text).Substring(c.start, c.count).c_str(), c.expected)
        << c.text << " (" << c.start << ", " << c.count << ")";
  }
}

// Results count from the start of the text, not from the given offset: "c" in "abcabc" from 3 is
// found at 5. An offset equal to the length is a miss.
TEST(tvCStringTest, FindReturnsMinusOneForEveryMiss) {
  const struct {
    const char* text;
    const char* needle;
    int32_t from;
    int32_t expected;
  } cases[] = {
      {"abc", "b", 5, -1},          // from beyond the length
      {"abcabc", "c", 1, 2},
      {"abcabc", "c", 3, 5},
      {"abcabc", "abc", 1, 3},
      {"abcabc", "c", 6, -1},
      {"abc", "x", 0, -1},
      {"abc", nullptr, 0, -1},
      {"abc", "a", -1, -1},
      {"a long text on the heap", "heap", 0, 19},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tvCString(c.text).Find(c.needle, c.from), c.expected)
        << c.text << " / " << (c.needle ? c.needle : "(null)") << " from " << c.from;
  }
}

}  // namespace
