#include "downloadlib/http/HttpUrl.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Resolution {
  const char* base;
  const char* location;
  const char* expected;
};

TEST(HttpUrlTest, LocationsResolveAgainstTheUrlThatAnswered) {
  const Resolution cases[] = {
      // An absolute Location replaces everything (its dot segments go).
      {"http://a.example/b/c", "https://d.example:8443/x/./y/../z?q=1", "https://d.example:8443/x/z?q=1"},
      // A network-path reference keeps only the scheme.
      {"https://a.example/b/c", "//cdn.example/files/list.txt", "https://cdn.example/files/list.txt"},
      // An absolute path keeps scheme and authority, port included.
      {"http://a.example:8080/b/c?old=1", "/list.txt", "http://a.example:8080/list.txt"},
      // A relative path joins the directory of the path that answered.
      {"http://a.example/b/c/d", "g", "http://a.example/b/c/g"},
      {"http://a.example/b/c/d", "./g/", "http://a.example/b/c/g/"},
      {"http://a.example/b/c/d", "../g", "http://a.example/b/g"},
      {"http://a.example/b/c/d", "../../../../g", "http://a.example/g"},
      {"http://a.example/b/c/d", "g/./h/../i?x=y", "http://a.example/b/c/g/i?x=y"},
      {"http://a.example/b/c/d", "..", "http://a.example/b/"},
      {"http://a.example", "g", "http://a.example/g"},
      // A query alone keeps the path; a fragment is never sent.
      {"http://a.example/b/c?old=1", "?new=2", "http://a.example/b/c?new=2"},
      {"http://a.example/b/c", "g#part", "http://a.example/b/g"},
      // Segments that only look like dots stay.
      {"http://a.example/b/c", "..g/.h", "http://a.example/b/..g/.h"},
      // Spaces around the value are not part of it.
      {"http://a.example/b/c", "  /g  ", "http://a.example/g"},
      // Nothing to resolve.
      {"http://a.example/b", "", ""},
      {"http://a.example/b", "   ", ""},
      {"not a url", "g", ""},
  };
  for (const Resolution& c : cases) {
    EXPECT_EQ(httpurl::ResolveReference(c.base, c.location), c.expected) << c.base << " + " << c.location;
  }
}

TEST(HttpUrlTest, UserInformationNeverReachesALogLine) {
  EXPECT_EQ(httpurl::WithoutUserInfo("http://user:secret@a.example:81/p?q=@x"), "http://a.example:81/p?q=@x");
  EXPECT_EQ(httpurl::WithoutUserInfo("https://token@a.example"), "https://a.example");
  EXPECT_EQ(httpurl::WithoutUserInfo("http://a.example/mail@x"), "http://a.example/mail@x");
  EXPECT_EQ(httpurl::WithoutUserInfo("no scheme@x"), "no scheme@x");
}

TEST(HttpUrlTest, AFailureIsOneLineWithoutControlCharactersOrUserInformation) {
  EXPECT_EQ(httpurl::FailureLine("https://user:pw@h.test/a.bin", "HTTP 404"), "https://h.test/a.bin: HTTP 404");
  // What a server sent may hold line breaks or terminal escapes.
  EXPECT_EQ(httpurl::FailureLine("http://h.test/a", "HTTP 206 with an unusable Content-Range: x\r\n\x1b[2J"),
            "http://h.test/a: HTTP 206 with an unusable Content-Range: x   [2J");
  EXPECT_EQ(httpurl::FailureLine("http://h.test/a", ""), "http://h.test/a: failed");
  EXPECT_EQ(httpurl::FailureLine("http://h.test/a", std::string(5000, 'x')).size(), 1023u);
}

}  // namespace
