/*
 * Loads short XML texts and checks the element tree and the status the parser leaves behind. Much
 * of this pins lenient behaviour that differs from standard XML: end tags are matched by count,
 * single quotes do not delimit values, and a document without a usable element still has a root.
 * Load may be called again on the same object, and the later checks then see the new document.
 * Callers of the parser may depend on these results, so a stricter parser would fail here.
 */
#include "xml/CXMLDocument.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CXMLDocument, BuildsTheModelOfAWellFormedDocument) {
  CXMLDocument doc;
  doc.Load(
      "<?xml version=\"1.0\"?>\n<!-- top -->\n"
      "<update kind=\"engine\">\n"
      "  lead\n"
      "  <file><a ver=\"1\"/><b></b></file>\n"
      "  middle <!-- note --><![CDATA[<raw & text>]]>\n"
      "  <all/>\n"
      "  tail\n"
      "</update>\n");
  EXPECT_EQ(doc.Status(), CXMLDocument::kStatusNormal);
  EXPECT_EQ(doc.Declaration().Text(), "<?xml version=\"1.0\"?>");
  ASSERT_EQ(doc.Declaration().Comments().size(), 1u);
  EXPECT_EQ(doc.Declaration().Comments()[0].Content(), " top ");

  CXMLElement* root = doc.Root();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->Name(), "update");
  EXPECT_EQ(root->Parent(), nullptr);
  ASSERT_EQ(root->Attributes().size(), 1u);
  EXPECT_EQ(root->Attributes()[0].Name(), "kind");
  EXPECT_EQ(root->Attributes()[0].Value(), "engine");
  EXPECT_EQ(root->Attributes()[0].Owner(), root);

  // Comments, texts and CDATA are kept in lists of their own and do not count as children, so the
  // two children are file and all.
  ASSERT_EQ(root->ChildCount(), 2u);
  CXMLElement* file = root->Child(0);
  EXPECT_EQ(file->Name(), "file");
  EXPECT_EQ(file->Parent(), root);
  ASSERT_EQ(file->ChildCount(), 2u);
  EXPECT_EQ(file->Child(0)->Name(), "a");
  EXPECT_EQ(file->Child(1)->Name(), "b");
  EXPECT_EQ(root->Child(1)->Name(), "all");

  // Texts are trimmed and remember how many child elements preceded them.
  ASSERT_EQ(root->Texts().size(), 3u);
  EXPECT_EQ(root->Texts()[0].Content(), "lead");
  EXPECT_EQ(root->Texts()[0].Position(), 0u);
  EXPECT_EQ(root->Texts()[1].Content(), "middle");
  EXPECT_EQ(root->Texts()[1].Position(), 1u);
  EXPECT_EQ(root->Texts()[2].Content(), "tail");
  EXPECT_EQ(root->Texts()[2].Position(), 2u);
  ASSERT_EQ(root->Comments().size(), 1u);
  EXPECT_EQ(root->Comments()[0].Content(), " note ");
  ASSERT_EQ(root->CDatas().size(), 1u);
  EXPECT_EQ(root->CDatas()[0].Content(), "<raw & text>");
  EXPECT_EQ(root->CDatas()[0].Position(), 1u);
}

TEST(CXMLDocument, InputWithoutDeclarationGetsStatusOneAndStillParses) {
  CXMLDocument doc;
  doc.Load("<list><item/></list>");
  EXPECT_EQ(doc.Status(), CXMLDocument::kStatusNoDeclarationOrElement);
  EXPECT_EQ(doc.Declaration().Text(),
            "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>");
  EXPECT_EQ(doc.Root()->Name(), "list");
  EXPECT_EQ(doc.Root()->ChildCount(), 1u);
}

TEST(CXMLDocument, WithoutAnyElementTheRootIsAnEmptyElementNamedRoot) {
  // The cast gives the list a single element type; a bare nullptr beside string literals would not
  // let the compiler deduce one.
  for (const char* text : {static_cast<const char*>(nullptr), "", "<?xml?> just text", "<?xml?><!-- c -->"}) {
    CXMLDocument doc;
    doc.Load(text);
    EXPECT_EQ(doc.Status(), CXMLDocument::kStatusNoDeclarationOrElement) << (text ? text : "null");
    ASSERT_NE(doc.Root(), nullptr);
    EXPECT_EQ(doc.Root()->Name(), "root");
    EXPECT_EQ(doc.Root()->ChildCount(), 0u);
  }
}

TEST(CXMLDocument, AMissingEndTagStopsWithStatusTwoAndKeepsWhatWasClosed) {
  CXMLDocument doc;
  // first is complete before the unclosed second is met, so it stays the root.
  doc.Load("<?xml?><first a=\"1\"/><second><third></third>");
  EXPECT_EQ(doc.Status(), CXMLDocument::kStatusUnclosedElement);
  EXPECT_EQ(doc.Root()->Name(), "first");

  // Inside an element the missing end tag stops only that element's content.
  doc.Load("<?xml?><r><kept/><open><x/></r>");
  // Two elements, r and open, wait for an end tag and there is one, </r>. Names are not compared,
  // so the count never returns to zero for r.
  EXPECT_EQ(doc.Status(), CXMLDocument::kStatusUnclosedElement);
  EXPECT_EQ(doc.Root()->Name(), "root");  // r itself never closes
}

TEST(CXMLDocument, EndTagNamesAreNotCheckedOnlyCounted) {
  CXMLDocument doc;
  // Three start tags and three end tags: </x> closes the inner a, </y> closes b and </z> closes
  // the outer a.
  doc.Load("<?xml?><a><b><a></x></y></z>");
  EXPECT_EQ(doc.Status(), CXMLDocument::kStatusNormal);
  ASSERT_EQ(doc.Root()->Name(), "a");
  ASSERT_EQ(doc.Root()->ChildCount(), 1u);
  EXPECT_EQ(doc.Root()->Child(0)->Child(0)->Name(), "a");
}

TEST(CXMLDocument, AttributesAreDelimitedByDoubleQuotesOnly) {
  CXMLDocument doc;
  doc.Load("<?xml?><e single='1.0' next=\"n\" blank= \"x\" gt=\"1>2\" amp=\"a&amp;b\"/>");
  const auto& attributes = doc.Root()->Attributes();
  ASSERT_EQ(attributes.size(), 4u);
  // The single-quoted value runs to the next double quote.
  EXPECT_EQ(attributes[0].Name(), "single");
  EXPECT_EQ(attributes[0].Value(), "'1.0' next=");
  // Reading resumes after the quote that ended the value, so the next name runs from n to the
  // following "=", and the space before the next quote becomes its value.
  EXPECT_EQ(attributes[1].Name(), "n\" blank");
  EXPECT_EQ(attributes[1].Value(), " ");
  // A quoted ">" stays in the value and does not end the tag.
  EXPECT_EQ(attributes[2].Name(), "x\" gt");
  EXPECT_EQ(attributes[2].Value(), "1>2");
  EXPECT_EQ(attributes[3].RawValue(), "a&amp;b");
  EXPECT_EQ(attributes[3].Value(), "a&b");
}

TEST(CXMLDocument, ElementNamesAreStoredEncodedAndReadDecoded) {
  CXMLDocument doc;
  doc.Load("<?xml?><a&b/>");
  EXPECT_EQ(doc.Root()->EncodedName(), "a&amp;b");
  EXPECT_EQ(doc.Root()->Name(), "a&b");
}

TEST(CXMLDocument, NestingBeyondTheLimitEndsThatRangeWithoutExhaustingTheStack) {
  // For depth 2 this gives "<?xml?><n><n></n></n>", well formed at whatever depth is asked for.
  auto nested = [](int depth) {
    std::string text = "<?xml?>";
    for (int i = 0; i < depth; ++i) text += "<n>";
    for (int i = 0; i < depth; ++i) text += "</n>";
    return text;
  };
  CXMLDocument doc;
  // Exactly kMaxDepth levels must still load normally, which fixes the limit on its accepted side.
  doc.Load(nested(CXMLDocument::kMaxDepth).c_str());
  EXPECT_EQ(doc.Status(), CXMLDocument::kStatusNormal);
  // The text is a temporary that is gone after this statement, so the walk below needs a document
  // that keeps its own copy.
  doc.Load(nested(20000).c_str());
  EXPECT_EQ(doc.Status(), CXMLDocument::kStatusUnclosedElement);
  int depth = 0;
  // Counts the steps down from the root, one fewer than the elements on the path, hence the + 1
  // below.
  for (CXMLElement* e = doc.Root(); e->ChildCount() > 0; e = e->Child(0)) ++depth;
  EXPECT_EQ(depth + 1, CXMLDocument::kMaxDepth);  // levels 0 to kMaxDepth - 1 are built
}

}  // namespace
