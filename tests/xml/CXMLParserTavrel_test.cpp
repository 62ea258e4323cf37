/*
 * Exercises the reader that wraps the document model for lookups by name and copies attribute
 * values into a caller's buffer. A test parses a text, walks from Root() through FindChild() and
 * reads values with Attribute(), which returns the decoded length or 0. The tests also cover calls
 * before Parse(), null arguments and a second Parse().
 */
#include "xml/CXMLParserTavrel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Element and attribute names differ in case on purpose, FILE against file and VER against ver, to
// tell the two lookup rules apart.
constexpr const char* kManifest =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<qdxupdate>\n"
    "  <FILE>\n"
    "    <QDXDownloadV32.exe ver=\"3.5.0.2\" url=\"http://cdn/e.7z\" hash=\"http://cdn/e.hash\"/>\n"
    "    <Other.dll VER=\"9\" url=\"http://cdn/o.zip?a=1&amp;b=2\"/>\n"
    "  </FILE>\n"
    "</qdxupdate>\n";

TEST(CXMLParserTavrel, ElementNamesIgnoreCaseAttributeNamesDoNot) {
  CXMLParserTavrel reader;
  reader.Parse(kManifest);
  CXMLElement* file = reader.FindChild(reader.Root(), "file");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(reader.ChildCount(file), 2);
  CXMLElement* exe = reader.FindChild(file, "qdxdownloadv32.EXE");
  ASSERT_NE(exe, nullptr);

  char buffer[128];
  EXPECT_EQ(reader.Attribute(exe, "ver", buffer, sizeof buffer), 7);
  EXPECT_STREQ(buffer, "3.5.0.2");
  EXPECT_EQ(reader.Attribute(exe, "VER", buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");

  CXMLElement* other = reader.FindChild(file, "other.dll");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(reader.Attribute(other, "ver", buffer, sizeof buffer), 0);
  EXPECT_EQ(reader.Attribute(other, "VER", buffer, sizeof buffer), 1);
  EXPECT_GT(reader.Attribute(other, "url", buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "http://cdn/o.zip?a=1&b=2");
}

TEST(CXMLParserTavrel, MissingArgumentsAndAnUnparsedReaderFindNothing) {
  CXMLParserTavrel reader;
  EXPECT_EQ(reader.Root(), nullptr);
  EXPECT_EQ(reader.ChildCount(nullptr), 0);
  EXPECT_EQ(reader.FindChild(nullptr, "file"), nullptr);
  // Starts with text so that the check below proves a failed lookup empties the buffer.
  char buffer[8] = "junk";
  EXPECT_EQ(reader.Attribute(nullptr, "ver", buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");

  reader.Parse(kManifest);
  EXPECT_EQ(reader.FindChild(reader.Root(), nullptr), nullptr);
  EXPECT_EQ(reader.FindChild(reader.Root(), "missing"), nullptr);
}

TEST(CXMLParserTavrel, AValueThatDoesNotFitTheBufferIsRefused) {
  CXMLParserTavrel reader;
  // 255 characters and the NUL fill a 256-byte buffer exactly; one more must be refused.
  const std::string fits(255, 'a');
  reader.Parse(("<?xml?><r fits=\"" + fits + "\" over=\"" + fits + "b\" enc=\"" + std::string(252, 'c') +
                "&amp;\"/>").c_str());
  // The 8 extra bytes lie beyond the size passed in and keep their 'Z' unless a write runs over.
  char buffer[256 + 8];
  std::memset(buffer, 'Z', sizeof buffer);
  EXPECT_EQ(reader.Attribute(reader.Root(), "fits", buffer, 256), 255);
  EXPECT_EQ(std::string(buffer), fits);

  std::memset(buffer, 'Z', sizeof buffer);
  EXPECT_EQ(reader.Attribute(reader.Root(), "over", buffer, 256), 0);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(buffer[256], 'Z');  // nothing written past the buffer

  // The decoded length counts: 252 + "&" fits although the source text is longer.
  EXPECT_EQ(reader.Attribute(reader.Root(), "enc", buffer, 256), 253);
}

TEST(CXMLParserTavrel, ParseReplacesTheEarlierDocument) {
  CXMLParserTavrel reader;
  reader.Parse(kManifest);
  reader.Parse("<other/>");
  EXPECT_EQ(reader.Status(), CXMLDocument::kStatusNoDeclarationOrElement);
  EXPECT_EQ(reader.Root()->Name(), "other");
  EXPECT_EQ(reader.FindChild(reader.Root(), "file"), nullptr);
}

}  // namespace
