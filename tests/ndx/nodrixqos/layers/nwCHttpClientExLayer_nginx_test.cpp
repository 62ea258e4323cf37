// The HTTP client layer against nginx, over HTTP and HTTPS: whole downloads
// through the library's own stack, peer verification with the host-name check,
// and server names (SNI) on a port that serves several names.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ndx/nodrixqos/Lib_SSL/CertificateRegistry.h"
#include "downloadlib/base/Sha256Digest.h"
#include "ndx/nodrixqos/layers/nwCHttpClientExLayer.h"
#include "ndx/nodrixqos/platform/cpCQoSContext.h"
#include "ndx/nodrixqos/platform/cpHostAddressCache.h"
#include "tests/support/ConnectionTest.h"
#include "tests/support/HttpEvents.h"
#include "tests/support/NetLoop.h"
#include "tests/support/Nginx.h"
#include "tests/support/PatternBytes.h"

namespace {

using namespace std::chrono_literals;
using testsupport::HttpEvents;
using testsupport::Nginx;
using testsupport::NetLoop;
using testsupport::TestCertificates;

// What one exchange left behind, copied out on the loop so that a test can check it after the
// connection is gone. A status of 0 means that no response head was taken in.
struct Fetched {
  bool opened = false;
  std::vector<std::string> shape;
  std::string body;
  int32_t status = 0;
  int64_t contentLength = 0;
};

// One GET through a fresh connection, as a download session makes it; waits
// for its end (complete or closed) and tears the connection down.
Fetched fetch(NetLoop& loop, const std::string& url) {
  Fetched result;
  HttpEvents events;
  tvSmartPtr<cpCQoSContext> context;
  tvIHttpClientExLayer* http = nullptr;
  loop.run([&] {
    context = new cpCQoSContext();
    context->Open(kQoSActionHigh, kQoSEventConnectFailed | kQoSEventIdleTimeout, nullptr);
    context->AddLayer(CID_nwCHttpClientExLayer, false);
    http = dynamic_cast<tvIHttpClientExLayer*>(context->GetTopLayer());
    http->SetEventListener(&events, 0);
    // SendGet follows even a failed open, so the result is kept to decide about the wait: an
    // exchange that never started has no end, and waiting for one would take the full 120 seconds.
    result.opened = tvSucceeded(http->OpenUrl(url.c_str()));
    http->SendGet();
  });
  if (result.opened) {
    EXPECT_TRUE(loop.waitFor([&] { return events.saw("complete") || events.saw("closed"); }, 120s)) << url;
  }
  // The listener is detached first, so that our own Close adds no event to the shape. The context
  // is dropped inside the loop, and the events, which live on this stack, are read last.
  loop.run([&] {
    http->GetStatusCode(&result.status);
    http->GetContentLength(&result.contentLength);
    http->SetEventListener(nullptr, 0);
    context->Close();
    context.reset();
    result.shape = events.shape();
    result.body = std::move(events.body);
  });
  return result;
}

// Consecutive data events count as one in a shape, so a 10 MiB body and a ten-byte one look alike.
const std::vector<std::string> kComplete = {"connected", "head", "data", "complete"};
// The connected event comes before the certificate check, so a refused server still shows it; what
// must be missing is the head.
const std::vector<std::string> kRefused = {"connected", "closed"};

// The suite's CA is the trusted one; another CA stays unknown.
class NginxHttpTest : public testsupport::NginxSuite<NginxHttpTest> {
 public:
  static void serve(Nginx& nginx) {
    unknown_ = std::make_unique<TestCertificates>("unknown CA");
    ASSERT_TRUE(unknown_->ok());
    // Bytes that repeat nowhere near a record's size, so a lost, doubled or
    // reordered piece changes the digest.
    big_ = testsupport::patternBytes(10 * 1024 * 1024);
    // The first site answers clients that name no server (IP literals).
    nginx.addSite({"a.test", certificates().issue({"a.test", "127.0.0.1"})});
    nginx.addSite({"b.test", certificates().issue({"b.test"})});
    // The name fits and the issuer does not, so a refusal of x.test points at the issuer.
    nginx.addSite({"x.test", unknown_->issue({"x.test"})});
    nginx.addFile("big.bin", big_);
    nginx.addFile("small.txt", "small file");
  }

 protected:
  void SetUp() override {
    certificates().trustOnly();
    loop_ = std::make_unique<NetLoop>();
    // Emptying the cache before the test resolver goes in keeps an address found by another
    // resolver from being used here.
    loop_->run([] {
      cpResetHostAddressCache();
      cpSetHostResolverForTesting(&testsupport::dotTestResolver);
    });
  }
  void TearDown() override {
    // Both calls run on the loop, so they must come before the loop is destroyed.
    loop_->run([] {
      cpSetHostResolverForTesting(nullptr);
      cpResetHostAddressCache();
    });
    loop_.reset();
  }

  // Static because serve has no fixture object; the tests later read the CA file and compare
  // downloads with these bytes.
  static inline std::unique_ptr<TestCertificates> unknown_;
  static inline std::string big_;
  std::unique_ptr<NetLoop> loop_;
};

TEST_F(NginxHttpTest, TenMiBArriveExactlyOverHttpsWithTheNameCheckedAndOverHttp) {
  for (const std::string& url : {nginx_->httpsUrl("/big.bin", "a.test"), nginx_->httpUrl("/big.bin", "a.test")}) {
    SCOPED_TRACE(url);
    const Fetched got = fetch(*loop_, url);
    EXPECT_TRUE(got.opened);
    EXPECT_EQ(got.shape, kComplete);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.contentLength, static_cast<int64_t>(big_.size()));
    EXPECT_EQ(got.body.size(), big_.size());
    // Comparing digests keeps a mismatch from printing two strings of 10485760 bytes.
    EXPECT_EQ(Sha256Digest::Of(got.body), Sha256Digest::Of(big_));
  }
}

// The first site's certificate does not carry b.test, so that download completes only if the
// client names the server and nginx picks the second site.
TEST_F(NginxHttpTest, EachNameOnOnePortIsVerifiedWithItsOwnCertificate) {
  for (const char* host : {"a.test", "b.test"}) {
    SCOPED_TRACE(host);
    const Fetched got = fetch(*loop_, nginx_->httpsUrl("/small.txt", host));
    EXPECT_EQ(got.shape, kComplete);
    EXPECT_EQ(got.body, "small file");
  }
}

// Without a host the URL carries the address, and the first site's certificate lists 127.0.0.1.
TEST_F(NginxHttpTest, AnIpLiteralIsCheckedAgainstTheCertificatesAddresses) {
  const Fetched got = fetch(*loop_, nginx_->httpsUrl("/small.txt"));
  EXPECT_TRUE(got.opened);
  EXPECT_EQ(got.shape, kComplete);
  EXPECT_EQ(got.body, "small file");

  // A server whose only certificate names no address.
  Nginx other;
  // The issuer is trusted here, which leaves the missing address as the reason for the refusal.
  other.addSite({"b.test", certificates().issue({"b.test"})});
  other.addFile("small.txt", "other");
  ASSERT_TRUE(other.start());
  const Fetched refused = fetch(*loop_, other.httpsUrl("/small.txt"));
  EXPECT_EQ(refused.shape, kRefused);
  EXPECT_EQ(other.accessLog().find("GET /small.txt"), std::string::npos);
}

TEST_F(NginxHttpTest, ANameTheServersCertificateDoesNotCarryIsRefused) {
  const Fetched got = fetch(*loop_, nginx_->httpsUrl("/wrong-name.txt", "c.test"));
  EXPECT_EQ(got.shape, kRefused);
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(nginx_->accessLog().find("/wrong-name.txt"), std::string::npos) << "the request never left";
}

TEST_F(NginxHttpTest, ACertificateFromAnUnknownCaIsRefusedUnlessRegisteredForTheHost) {
  // The refusal must be checked before the registration, which changes the outcome for this host.
  const Fetched refused = fetch(*loop_, nginx_->httpsUrl("/small.txt", "x.test"));
  EXPECT_EQ(refused.shape, kRefused);

  const std::string pem = testsupport::readAll(unknown_->caFile());
  loop_->run([&] { ASSERT_EQ(RegisterCertificate("x.test", pem.c_str()), ST_CP_OK); });
  const Fetched trusted = fetch(*loop_, nginx_->httpsUrl("/small.txt", "x.test"));
  EXPECT_EQ(trusted.shape, kComplete);
  EXPECT_EQ(trusted.body, "small file");
  const Fetched otherName = fetch(*loop_, nginx_->httpsUrl("/small.txt", "b.test"));
  EXPECT_EQ(otherName.shape, kComplete) << "the registered certificate adds trust, it takes none away";
}

}  // namespace
