// The one rule for a URL text's "|" alternatives, which the direct route, the
// size checks and the local engine all follow.
#include "downloadlib/rules/UrlAlternatives.h"

#include <gtest/gtest.h>

namespace {

TEST(UrlAlternatives, SplitAtEveryBarTrimmedWithoutEmptyPieces) {
  using List = std::vector<std::string>;
  const struct {
    const char* text;
    List expected;
  } cases[] = {
      {"http://a/f", {"http://a/f"}},
      {"http://a/f|http://b/f", {"http://a/f", "http://b/f"}},
      {"http://a/f | http://b/f", {"http://a/f", "http://b/f"}},
      {" \thttp://a/f\r\n|\thttp://b/f ", {"http://a/f", "http://b/f"}},
      {"|http://a/f||http://b/f|", {"http://a/f", "http://b/f"}},
      {"| |\t|", {}},
      {"", {}},
      // Inside a URL, spaces are its own: the route encodes them when it asks.
      {"http://a/my file | http://b/f", {"http://a/my file", "http://b/f"}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitUrlAlternatives(c.text), c.expected) << '"' << c.text << '"';
}

}  // namespace
