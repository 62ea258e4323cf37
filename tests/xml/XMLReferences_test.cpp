#include "xml/XMLReferences.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DecodeReferences, DecodesNamedAndNumericReferencesAndCopiesTheRest) {
  struct Case {
    const char* input;
    const char* decoded;
  };
  const Case cases[] = {
      {"&amp;&lt;&gt;&quot;&apos;", "&<>\"'"},  // the five named references
      {"a&amp;amp;b", "a&amp;b"},              // decoded once only
      {"&#65;&#x42;&#X43;", "ABC"},            // decimal and both hexadecimal forms
      {"&#x4E2D;&#25991;", "\xE4\xB8\xAD\xE6\x96\x87"},  // characters beyond ASCII become UTF-8
      {"&#x1F600;", "\xF0\x9F\x98\x80"},       // and beyond the basic plane
      {"&#65x", "A"},                          // the byte after the digits is consumed, whatever it is
      {"&#65", "A"},                           // a reference at the very end
      {"&#0;&#xD800;&#1114112;", ""},          // no scalar value: nothing inserted
      {"&#99999999999999999999;z", "z"},       // a huge number neither overflows nor inserts
      {"a & b", "a & b"},                      // a bare ampersand is copied
      {"&#;&#x;&nbsp;&", "&#;&#x;&nbsp;&"},    // no digits or unknown name: copied unchanged
      {"http://h/a?x=1&amp;y=2", "http://h/a?x=1&y=2"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeReferences(c.input), c.decoded) << c.input;
}

TEST(EncodeReferences, EncodesMarkupCharactersButKeepsNumericReferences) {
  EXPECT_EQ(EncodeReferences("a&b<c>\"'"), "a&amp;b&lt;c&gt;&quot;&apos;");
  EXPECT_EQ(EncodeReferences("&#65;"), "&#65;");
  EXPECT_EQ(EncodeReferences("\xE4\xB8\xAD"), "\xE4\xB8\xAD");
}

TEST(EncodeReferences, DecodingAnEncodedTextGivesItBack) {
  for (const char* text : {"plain", "a&b", "<\"'>", "&amp;", "x&"}) {
    EXPECT_EQ(DecodeReferences(EncodeReferences(text)), text);
  }
}

}  // namespace
