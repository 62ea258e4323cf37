/*
 * Splits text at a one-character separator and reads the pieces back through HasMore and Next.
 * Runs of separators, also at either end, yield no empty tokens, and null text counts as empty.
 */
#include "ndx/nodrixqos/core/tvCStringTokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Starts at the tokenizer's current position, so tokens already taken with Next are missing from
// the result.
std::vector<std::string> drain(tvCStringTokenizer& tokenizer) {
  std::vector<std::string> tokens;
  while (tokenizer.HasMore()) tokens.emplace_back(tokenizer.Next());
  return tokens;
}

TEST(tvCStringTokenizerTest, SplitKeepsOnlyNonEmptyRuns) {
  const struct {
    const char* text;
    std::vector<std::string> tokens;
  } cases[] = {
      {";;a;;bc;", {"a", "bc"}},
      {"abc", {"abc"}},
      {"a;b", {"a", "b"}},
      {"", {}},
      {";;;", {}},
      {nullptr, {}},
  };
  for (const auto& c : cases) {
    tvCStringTokenizer tokenizer;
    tokenizer.Split(c.text, ';');
    EXPECT_EQ(drain(tokenizer), c.tokens) << (c.text ? c.text : "(null)");
  }
}

TEST(tvCStringTokenizerTest, TokensStayValidUntilTheNextSplit) {
  tvCStringTokenizer tokenizer;
  tokenizer.Split("first|second|third", '|');
  // The three pointers are compared after the last token was fetched, so a tokenizer that reused
  // one buffer per token would fail.
  const char* first = tokenizer.Next();
  const char* second = tokenizer.Next();
  const char* third = tokenizer.Next();
  EXPECT_STREQ(first, "first");
  EXPECT_STREQ(second, "second");
  EXPECT_STREQ(third, "third");
  EXPECT_FALSE(tokenizer.HasMore());
  EXPECT_EQ(tokenizer.Next(), nullptr);
  EXPECT_FALSE(tokenizer.HasMore());
}

TEST(tvCStringTokenizerTest, SplitStartsOverWithANewText) {
  tvCStringTokenizer tokenizer;
  tokenizer.Split("a b c", ' ');
  EXPECT_STREQ(tokenizer.Next(), "a");
  // b and c are still unread here; the new Split must drop them.
  tokenizer.Split("x y", ' ');
  EXPECT_EQ(drain(tokenizer), (std::vector<std::string>{"x", "y"}));
}

}  // namespace
