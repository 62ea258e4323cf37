/*
 * Checks the exact bytes that GET and POST header builders produce, then the lookup rules of the
 * MIME type map. The builder tests share one path: the factory makes a builder, setters load the
 * target, headers and body size, and one build call returns the text to compare. For a POST that
 * text also carries the part header, while the bytes that close the body come from a separate
 * trailer call. A fixture pins the Referer setting, which appears in the default headers, so the
 * expected strings stay fixed.
 */
#include "ndx/nodrixqos/layers/nwCHttpRequestHeaderBuilder.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "ndx/nodrixqos/layers/nwCHttpGETHeaderBuilder.h"
#include "ndx/nodrixqos/layers/nwCHttpMimeTypeMap.h"
#include "ndx/nodrixqos/layers/nwCHttpPOSTHeaderBuilder.h"
#include "ndx/nodrixqos/util/utSettings.h"

namespace {

// Takes ownership of the factory's raw pointer. The result is null for a type the factory doesn't
// know, so check it before dereferencing.
std::unique_ptr<nwCHttpRequestHeaderBuilder> make(int32_t type) {
  return std::unique_ptr<nwCHttpRequestHeaderBuilder>(CreateHeaderBuilder(type));
}

// Building uses up the builder's user headers, so call this once per request and keep the string.
// Copying by Length() rather than up to the first NUL means a stray zero byte would show up in the
// comparison.
std::string build(nwCHttpRequestHeaderBuilder& builder) {
  tvCString out;
  builder.BuildRequest(out);
  return std::string(out.c_str(), static_cast<size_t>(out.Length()));
}

const std::string kReferer = "http://referer.test/peer";

// Settings outlive a single test, so the reset in TearDown keeps a Referer changed by one test
// from reaching the next.
class HeaderBuilderTest : public ::testing::Test {
 protected:
  void SetUp() override { utSetSetting(utSetting::RefererUrl, kReferer); }
  void TearDown() override { utResetSettings(); }
};

TEST_F(HeaderBuilderTest, TheFactoryKnowsGetAndPostOnly) {
  // The temporary builder lives until the comparison is finished, so the cast still sees a live
  // object.
  EXPECT_NE(dynamic_cast<nwCHttpGETHeaderBuilder*>(make(kHttpRequestGet).get()), nullptr);
  EXPECT_NE(dynamic_cast<nwCHttpPOSTHeaderBuilder*>(make(kHttpRequestPost).get()), nullptr);
  EXPECT_EQ(make(0), nullptr);
  EXPECT_EQ(make(3), nullptr);
}

TEST_F(HeaderBuilderTest, ARangedGetIsWrittenByteForByte) {
  auto builder = make(kHttpRequestGet);
  builder->SetHeader("Host", "dl.example.test");
  builder->SetHeader("Range", "bytes=0-");
  // The target is set last yet written first, and Range precedes Host although Host was set
  // earlier: these lines have fixed places, whatever the order of the calls.
  builder->SetHeader("GET", "/dl/a b.zip");
  EXPECT_EQ(build(*builder),
            "GET /dl/a%20b.zip HTTP/1.1\r\n"
            "Accept: */*\r\n"
            "Referer: " + kReferer + "\r\n"
            "Accept-Language: ko\r\n"
            "User-Agent: NodrixClient\r\n"
            "Range: bytes=0-\r\n"
            "Host: dl.example.test\r\n"
            "Connection: Keep-Alive\r\n"
            "\r\n");
  // A GET has no body to close, so its trailer stays empty.
  tvCString trailer;
  builder->BuildTrailer(trailer);
  EXPECT_TRUE(trailer.IsEmpty());
}

TEST_F(HeaderBuilderTest, TargetAndHeaderRules) {
  // The four default lines that sit between the request line and the headers that follow. The row
  // that replaces Accept can't use this string and spells its lines out.
  const std::string defaults = "Accept: */*\r\nReferer: " + kReferer +
                               "\r\nAccept-Language: ko\r\nUser-Agent: NodrixClient\r\n";
  struct Case {
    const char* what;
    std::function<void(nwCHttpRequestHeaderBuilder&)> set;
    std::string expected;
  };
  // Whole requests are compared, so an unexpected extra line fails a row too. In the repeated-name
  // row, x=1 is stored, y is dropped for lack of '=', and x=2 overwrites the first value, leaving
  // ?x=2.
  const Case cases[] = {
      {"without user headers there are exactly five header lines",
       [](auto& b) { b.SetHeader("GET", "/f"); },
       "GET /f HTTP/1.1\r\n" + defaults + "Connection: Keep-Alive\r\n\r\n"},
      {"empty segments of the path are dropped", [](auto& b) { b.SetHeader("GET", "/a//b/"); },
       "GET /a/b HTTP/1.1\r\n" + defaults + "Connection: Keep-Alive\r\n\r\n"},
      {"an empty target is written as a slash", [](auto& b) { b.SetHeader("GET", ""); },
       "GET / HTTP/1.1\r\n" + defaults + "Connection: Keep-Alive\r\n\r\n"},
      {"a lone slash stays a slash", [](auto& b) { b.SetHeader("GET", "/"); },
       "GET / HTTP/1.1\r\n" + defaults + "Connection: Keep-Alive\r\n\r\n"},
      {"no target entry at all gives a slash", [](auto&) {},
       "GET / HTTP/1.1\r\n" + defaults + "Connection: Keep-Alive\r\n\r\n"},
      {"a pair without '=' is dropped and a repeated name keeps the last value",
       [](auto& b) { b.SetHeader("GET", "/f.zip?x=1&y&x=2"); },
       "GET /f.zip?x=2 HTTP/1.1\r\n" + defaults + "Connection: Keep-Alive\r\n\r\n"},
      {"query parameters are encoded and an empty value stays empty",
       [](auto& b) {
         b.SetHeader("GET", "/q?a=1");
         // Added parameters follow those already in the target, in call order. The slash in the
         // value becomes %2F, whereas slashes in the path stay as separators.
         b.SetQueryParameter("n m", "v/w");
         b.SetQueryParameter("e", "");
       },
       "GET /q?a=1&n%20m=v%2Fw&e= HTTP/1.1\r\n" + defaults + "Connection: Keep-Alive\r\n\r\n"},
      {"a header set as host and again as Host is one line with the last value",
       [](auto& b) {
         // Header names match without regard to case, so the second call replaces this value
         // instead of adding a line.
         b.SetHeader("host", "one.test");
         b.SetHeader("Host", "two.test");
       },
       "GET / HTTP/1.1\r\n" + defaults + "Host: two.test\r\nConnection: Keep-Alive\r\n\r\n"},
      {"an extra header's value is percent-encoded, a Cookie's and an If-Range's are not, in insertion order",
       [](auto& b) {
         b.SetHeader("X-Note", "a b");
         // Encoding would turn the spaces in this value into %20 and change what the server reads,
         // so it goes out raw.
         b.SetHeader("Cookie", "k=v; w=x y");
         b.SetHeader("If-Range", "\"5f3a-1e240\"");
       },
       "GET / HTTP/1.1\r\n" + defaults +
           "Connection: Keep-Alive\r\nX-Note: a%20b\r\nCookie: k=v; w=x y\r\nIf-Range: \"5f3a-1e240\"\r\n\r\n"},
      {"a user Accept replaces the default in its position, unencoded",
       [](auto& b) { b.SetHeader("Accept", "text/plain, */*"); },
       "GET / HTTP/1.1\r\nAccept: text/plain, */*\r\nReferer: " + kReferer +
           "\r\nAccept-Language: ko\r\nUser-Agent: NodrixClient\r\nConnection: Keep-Alive\r\n\r\n"},
      {"a name beginning with GET is a target entry and never a header line",
       [](auto& b) {
         b.SetHeader("GET", "/t");
         // Set after the real target, yet /t is still used: the exact name wins over a longer one
         // that merely starts with it.
         b.SetHeader("GETX", "/other");
         b.SetHeader("POSTAL", "/x");
       },
       "GET /t HTTP/1.1\r\n" + defaults + "Connection: Keep-Alive\r\n\r\n"},
      {"the POST target serves a GET builder when there is no GET entry",
       [](auto& b) { b.SetHeader("POST", "/up load"); },
       "GET /up%20load HTTP/1.1\r\n" + defaults + "Connection: Keep-Alive\r\n\r\n"},
      {"a path in the system code page goes out as UTF-8",
       [](auto& b) { b.SetHeader("GET", "/caf\xC3\xA9"); },
       "GET /caf%C3%A9 HTTP/1.1\r\n" + defaults + "Connection: Keep-Alive\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row needs a fresh builder, or headers and parameters from the row before could leak
    // into its request.
    auto builder = make(kHttpRequestGet);
    c.set(*builder);
    EXPECT_EQ(build(*builder), c.expected);
  }
}

// The request line's target for URL paths as they come from lists and redirects:
// escapes already made go out as they are, what a URL cannot carry is encoded.
TEST_F(HeaderBuilderTest, UrlFormsTable) {
  struct Case {
    const char* target;
    const char* written;
  };
  // A '%' followed by two hex digits is kept, with the case of its digits; any other '%' becomes
  // %25. So /a%2, one digit short, turns into /a%252. A kept %2F or %26 doesn't split a path
  // segment or a parameter.
  const Case cases[] = {
      {"/a%20b.zip", "/a%20b.zip"},
      {"/a b.zip", "/a%20b.zip"},
      {"/d%C3%A9j%c3%a0/f", "/d%C3%A9j%c3%a0/f"},
      {"/x%2Fy/z", "/x%2Fy/z"},
      {"/100%.zip", "/100%25.zip"},
      {"/a%2", "/a%252"},
      {"/a%zz", "/a%25zz"},
      {"/a%20b c", "/a%20b%20c"},
      {"/caf\xC3\xA9%20x", "/caf%C3%A9%20x"},
      {"/f?name=a%20b&q=x y", "/f?name=a%20b&q=x%20y"},
      {"/f?a%26b=1%", "/f?a%26b=1%25"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto builder = make(kHttpRequestGet);
    builder->SetHeader("GET", c.target);
    const std::string request = build(*builder);
    // Only the request line is compared. Without a CRLF, substr returns the whole string and the
    // check fails.
    EXPECT_EQ(request.substr(0, request.find("\r\n")), std::string("GET ") + c.written + " HTTP/1.1");
  }
  auto builder = make(kHttpRequestGet);
  builder->SetHeader("X-Note", "a%20b");
  EXPECT_NE(build(*builder).find("\r\nX-Note: a%2520b\r\n"), std::string::npos)
      << "a header value is no URL: it is encoded whole, as before";
}

TEST_F(HeaderBuilderTest, ABuilderWritesEachUserHeaderOnce) {
  auto builder = make(kHttpRequestGet);
  builder->SetHeader("Range", "bytes=5-");
  builder->SetHeader("X-A", "1");
  const std::string first = build(*builder);
  // The first build consumed Range and X-A, so a builder used for a second request needs its
  // headers set again.
  const std::string second = build(*builder);
  EXPECT_NE(first.find("Range: bytes=5-\r\n"), std::string::npos);
  EXPECT_NE(first.find("X-A: 1\r\n"), std::string::npos);
  EXPECT_EQ(second.find("Range:"), std::string::npos);
  EXPECT_EQ(second.find("X-A:"), std::string::npos);
}

TEST_F(HeaderBuilderTest, TheRefererFollowsItsSetting) {
  // Changed before the builder is made, so this holds whether the setting is read on construction
  // or on build.
  utSetSetting(utSetting::RefererUrl, "http://other.test/");
  auto builder = make(kHttpRequestGet);
  EXPECT_NE(build(*builder).find("\r\nReferer: http://other.test/\r\n"), std::string::npos);
}

// A multipart upload: head, part header, body, trailer.
TEST_F(HeaderBuilderTest, ATenBytePostCountsEveryByteAfterTheHead) {
  auto builder = make(kHttpRequestPost);
  auto* post = dynamic_cast<nwCHttpPOSTHeaderBuilder*>(builder.get());
  ASSERT_NE(post, nullptr);
  const std::string boundary = post->Boundary();
  // Must stop the test here, since substr throws when its start lies past the end of a shorter
  // string.
  ASSERT_EQ(boundary.size(), 43u);
  EXPECT_EQ(boundary.substr(0, 27), std::string(27, '-'));
  EXPECT_EQ(boundary.find_first_not_of("0123456789ABCDEF", 27), std::string::npos);
  // The 16 hex digits are two numbers of eight digits each. The largest value, 32767, is 00007FFF,
  // so the upper four digits of both are zero.
  EXPECT_EQ(boundary.substr(27, 4), "0000") << "values below 32768";
  EXPECT_EQ(boundary.substr(35, 4), "0000");

  builder->SetHeader("Host", "up.test");
  builder->SetHeader("POST", "/upload");
  // Only the size is given; the ten bytes themselves never pass through the builder.
  // Content-Length is 155 for the part header, 2 for its blank line, 10 for the body and 51 for
  // the trailer: 218.
  builder->SetBodySize(10);
  const std::string part = "--" + boundary +
                           "\r\n"
                           "Content-Disposition: form-data; name=attach_file; filename=unknown\r\n"
                           "Content-Type: application/octet-stream\r\n";
  EXPECT_EQ(part.size(), 155u);
  EXPECT_EQ(post->PartHeader(), part);
  EXPECT_EQ(build(*builder),
            "POST /upload HTTP/1.1\r\n"
            "Accept: */*\r\n"
            "Referer: " + kReferer + "\r\n"
            "Accept-Language: ko\r\n"
            "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n"
            "User-Agent: NodrixClient\r\n"
            "Host: up.test\r\n"
            "Content-Length: 218\r\n"
            "Connection: Keep-Alive\r\n"
            "\r\n" + part + "\r\n");
  tvCString trailer;
  builder->BuildTrailer(trailer);
  // The leading CRLF ends the body, and the closing dashes mark the last boundary: 2 + 2 + 43 + 2
  // + 2 = 51.
  EXPECT_EQ(std::string(trailer.c_str()), "\r\n--" + boundary + "--\r\n");
  EXPECT_EQ(trailer.Length(), 51);
}

TEST_F(HeaderBuilderTest, AnEmptyPostHasNoContentLengthAndABarePartHeader) {
  auto builder = make(kHttpRequestPost);
  const std::string boundary = dynamic_cast<nwCHttpPOSTHeaderBuilder&>(*builder).Boundary();
  builder->SetHeader("Content-Type", "text/plain");
  const std::string head = build(*builder);
  EXPECT_EQ(head.find("Content-Length"), std::string::npos);
  const std::string tail = "\r\n\r\n--" + boundary + "\r\n\r\n";
  // Guards the subtraction below, which would wrap around for a head shorter than the tail.
  ASSERT_GE(head.size(), tail.size());
  EXPECT_EQ(head.substr(head.size() - tail.size()), tail);
  EXPECT_NE(head.find("\r\nContent-Type: text/plain\r\nUser-Agent:"), std::string::npos)
      << "the user's Content-Type takes the multipart one's place";
}

TEST_F(HeaderBuilderTest, BoundariesDiffer) {
  auto a = make(kHttpRequestPost);
  auto b = make(kHttpRequestPost);
  auto c = make(kHttpRequestPost);
  const auto boundary = [](auto& x) { return dynamic_cast<nwCHttpPOSTHeaderBuilder&>(*x).Boundary(); };
  // Two boundaries may coincide by chance, so the test fails only when all three are equal.
  EXPECT_FALSE(boundary(a) == boundary(b) && boundary(b) == boundary(c));
}

TEST(MimeTypeMap, AnswersOctetStreamUnlessAnExactExtensionIsListed) {
  nwCHttpMimeTypeMap map;
  EXPECT_STREQ(map.GetMimeType("zip"), "application/octet-stream");
  EXPECT_STREQ(map.GetMimeType(""), "application/octet-stream");
  EXPECT_STREQ(map.GetMimeType(nullptr), "application/octet-stream");
  map.AddType("txt", "text/plain");
  // The first entry for an extension wins, unlike a header, where the last value does.
  map.AddType("txt", "text/other");
  EXPECT_STREQ(map.GetMimeType("txt"), "text/plain");
  EXPECT_STREQ(map.GetMimeType("TXT"), "application/octet-stream");
  map.Clear();
  EXPECT_STREQ(map.GetMimeType("txt"), "application/octet-stream");
}

}  // namespace
