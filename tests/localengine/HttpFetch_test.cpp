// The engine's small fetches against real nginx servers: where redirects may
// lead.
#include "localengine/HttpFetch.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/Nginx.h"

namespace {

TEST(HttpFetch, AFetchThatBeganOverTlsNeverGoesOnWithoutIt) {
  testsupport::TestCertificates ca;
  ASSERT_TRUE(ca.ok());
  ca.trustOnly();
  // Plain HTTP on one server; the other serves HTTPS and redirects.
  testsupport::Nginx plain;
  plain.addFile("m.torrent", "plain bytes");
  ASSERT_TRUE(plain.start());
  testsupport::Nginx secure;
  secure.addSite({"127.0.0.1", ca.issue({"127.0.0.1"})});
  secure.addFile("m.torrent", "secure bytes");
  // The target is the other server's URL, so following this redirect changes server as well as
  // scheme when the request came over HTTPS.
  secure.addServerDirectives("location = /to-plain { return 302 " + plain.httpUrl("/m.torrent") + "; }");
  // nginx fills in $server_port for each request, so this redirect leads back to the port the
  // request came in on.
  secure.addServerDirectives("location = /to-secure { return 302 https://127.0.0.1:$server_port/m.torrent; }");
  ASSERT_TRUE(secure.start());
  // The last two cases use the same redirect and differ only in the scheme they start with. The
  // third shows that the redirect works, so the second fails because it began over TLS.
  const struct {
    const char* what;
    std::string url;
    const char* body;  // null: nothing fetched
  } cases[] = {
      {"https to https is followed", secure.httpsUrl("/to-secure"), "secure bytes"},
      {"https to http is not", secure.httpsUrl("/to-plain"), nullptr},
      {"http to http is followed", secure.httpUrl("/to-plain"), "plain bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const localengine::HttpAnswer answer = localengine::httpGet(c.url, 4096);
    if (c.body) {
      EXPECT_EQ(answer.status, 200);
      // The two servers hold different text under the same file name, so the body tells which one
      // answered.
      EXPECT_EQ(answer.body, c.body);
    } else {
      // A refused redirect must yield an error and no body, not the redirect's own page.
      EXPECT_NE(answer.status, 200);
      EXPECT_TRUE(answer.body.empty());
      EXPECT_FALSE(answer.error.empty());
    }
  }
}

}  // namespace
