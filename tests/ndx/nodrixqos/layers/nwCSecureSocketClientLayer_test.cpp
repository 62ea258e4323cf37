#include "ndx/nodrixqos/layers/nwCSecureSocketClientLayer.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <vector>

#include "ndx/nodrixqos/layers/nwCHttpClientExLayer.h"
#include "ndx/nodrixqos/platform/cpCQoSContext.h"
#include "ndx/nodrixqos/platform/cpHostAddressCache.h"
#include "tests/support/ConnectionTest.h"
#include "tests/support/HttpEvents.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/Nginx.h"
#include "tests/support/RecordingLayer.h"
#include "tests/support/TlsServerEnd.h"

namespace {

using testsupport::HttpEvents;
using testsupport::LoopbackListener;
using testsupport::PeerSocket;
using testsupport::RecordingLayer;
using testsupport::TestCertificates;
using testsupport::TlsServerEnd;

// A connection [top, TLS layer, relay] whose socket is up (a loopback listener
// accepted it) but whose bytes travel through the relay layer at the bottom:
// what the TLS layer sends down is kept there for the test's TLS server, and
// what the server answers is offered up in pieces the test chooses.
class TlsLayerTest : public testsupport::ConnectionTest {
 protected:
  static void SetUpTestSuite() {
    ca_ = std::make_unique<TestCertificates>();
    ASSERT_TRUE(ca_->ok());
    certificate_ = ca_->issue({"a.test"});
  }
  static void TearDownTestSuite() { ca_.reset(); }

  void SetUp() override {
    ca_->trustOnly();
    loop_.run([] {
      cpResetHostAddressCache();
      cpSetHostResolverForTesting([](const std::string&, std::vector<uint32_t>& out) {
        out.push_back(sys::loopbackAddress());
        return true;
      });
    });
  }
  void dropOnLoop() override {
    topRef_.reset();
    bottom_.release();
    server_.reset();
  }

  // Builds the connection; with an HTTP layer on top, it opens the URL and
  // sends a GET, otherwise a recording layer sits on top and the host is set
  // directly.
  void start(bool http, int maxVersion = 0, const std::string& host = "a.test",
             const TestCertificates::Issued* issued = nullptr) {
    if (!issued) issued = &certificate_;
    server_ = std::make_unique<TlsServerEnd>(issued->cert, issued->key, maxVersion);
    ASSERT_TRUE(server_->ok());
    loop_.run([&] {
      context_ = new cpCQoSContext();
      ASSERT_EQ(context_->Open(kQoSActionHigh, 0, nullptr), ST_CP_OK);
      if (http) {
        ASSERT_EQ(context_->AddLayer(CID_nwCHttpClientExLayer, false), ST_CP_OK);
      } else {
        topRef_ = RecordingLayer::Create(&top_);
        context_->InsertLayer(topRef_.get(), RecordingLayer::kClassId, false);
      }
      ASSERT_EQ(context_->AddLayer(CID_nwCSecureSocketClientLayer, true), ST_CP_OK);
      tvIUnknown* tls = nullptr;
      context_->FindLayer(CID_nwCSecureSocketClientLayer, &tls);
      tls_ = dynamic_cast<nwCSecureSocketClientLayer*>(tls);
      bottom_.insertInto(*context_);
      if (http) {
        http_ = dynamic_cast<tvIHttpClientExLayer*>(context_->GetTopLayer());
        http_->SetEventListener(&events_, 0);
        ASSERT_EQ(http_->OpenUrl(("https://" + host + ":" + std::to_string(listener_.address().port) + "/f").c_str()),
                  ST_NW_OK);
        http_->SendGet();
      } else {
        context_->SetHostName(host.c_str());
        context_->Connect(listener_.address());
      }
    });
    peer_ = listener_.accept();
    ASSERT_TRUE(loop_.waitFor([&] { return bottom_->saw("connected"); }));
  }

  // What the client sent down since the last call, handed to the server;
  // returns what the server produced in answer.
  std::string clientToServer() {
    return loop_.run([&] {
      server_->receive(std::exchange(bottom_->written, {}));
      return server_->takeOutput();
    });
  }
  void offer(const std::string& bytes, size_t piece) {
    loop_.run([&] { bottom_.offer(bytes, piece); });
  }
  int32_t state() {
    return loop_.run([&] { return context_->State(); });
  }

  static inline std::unique_ptr<TestCertificates> ca_;
  static inline TestCertificates::Issued certificate_;

  LoopbackListener listener_;
  PeerSocket peer_;
  nwCSecureSocketClientLayer* tls_ = nullptr;
  tvIHttpClientExLayer* http_ = nullptr;
  tvSmartPtr<> topRef_;
  RecordingLayer* top_ = nullptr;
  testsupport::ScriptedBottom bottom_;
  HttpEvents events_;
  std::unique_ptr<TlsServerEnd> server_;
};

// The request waits for the handshake and goes out first; the server's last
// handshake records and its response, several records in one piece or cut
// anywhere, give the same events.
TEST_F(TlsLayerTest, AnHttpsExchangeCutAnywhereGivesTheSameEvents) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2500\r\n\r\n";
  const std::string body(2500, 'z');
  for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    for (size_t piece : {size_t{1}, size_t{7}, size_t{1} << 20}) {
      SCOPED_TRACE("version " + std::to_string(version) + ", pieces of " + std::to_string(piece));
      TearDown();
      SetUp();
      events_ = HttpEvents();
      bottom_.pending.clear();
      start(true, version);

      loop_.run([&] {
        EXPECT_EQ(tls_->PendingWriteCount(), 1u) << "the GET waits for the handshake";
        EXPECT_TRUE(events_.saw("connected"));
      });
      offer(clientToServer(), piece);  // the server's first flight
      // TLS 1.3: the client is done and sends its Finished and the GET; TLS 1.2:
      // its key exchange and Finished, and the GET only after the server's.
      // Records must be made in order: one string, appended step by step.
      std::string response = clientToServer();
      response += server_->encrypt(head, 16);
      response += server_->encrypt(body, 1000);
      offer(response, piece);
      clientToServer();

      loop_.run([&] {
        EXPECT_TRUE(tls_->HandshakeDone());
        EXPECT_EQ(tls_->PendingWriteCount(), 0u);
        EXPECT_EQ(server_->received.rfind("GET /f HTTP/1.1\r\n", 0), 0u) << server_->received;
        EXPECT_NE(server_->received.find("\r\nHost: a.test\r\n"), std::string::npos);
        EXPECT_EQ(events_.shape(), (std::vector<std::string>{"connected", "head", "data", "complete"}));
        EXPECT_EQ(events_.body, body);
        EXPECT_TRUE(bottom_.pending.empty());
        EXPECT_EQ(server_->serverName(), "a.test");
      });
    }
  }
}

TEST_F(TlsLayerTest, PlaintextTheLayerAboveLeavesIsOfferedAgainInFront) {
  start(false);
  offer(clientToServer(), 1 << 20);
  offer(clientToServer(), 1 << 20);  // session tickets: records count in sequence
  ASSERT_TRUE(loop_.run([&] { return tls_->HandshakeDone(); }));
  std::string first(150, '\0');
  for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<char>('A' + i % 26);
  loop_.run([&] {
    top_->offered.clear();
    top_->consume = [](const uint8_t*, int32_t n) { return std::min(n, 100); };
  });
  offer(server_->encrypt(first), 1 << 20);
  EXPECT_EQ(loop_.run([&] { return tls_->LeftoverLength(); }), 50u);
  offer(server_->encrypt("0123456789"), 1 << 20);
  loop_.run([&] {
    ASSERT_EQ(top_->offered.size(), 2u);
    EXPECT_EQ(top_->offered[0], first);
    EXPECT_EQ(top_->offered[1], first.substr(100) + "0123456789");
    EXPECT_EQ(tls_->LeftoverLength(), 0u);
    EXPECT_EQ(top_->received, first + "0123456789");
  });
}

TEST_F(TlsLayerTest, ClosingInsideThePlaintextCallbackFreesTheSessionAfterIt) {
  start(true);
  loop_.run([&] {
    events_.react = [&](const std::string& e) {
      if (e == "head") context_->Close();
    };
  });
  offer(clientToServer(), 1 << 20);
  std::string records = clientToServer();
  records += server_->encrypt("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody");
  offer(records, 1 << 20);
  loop_.run([&] {
    EXPECT_EQ(events_.log, (std::vector<std::string>{"connected", "head", "closed"}));
    EXPECT_FALSE(tls_->HasSession());
    EXPECT_EQ(context_->State(), kQoSStateClosed);
  });
}

TEST_F(TlsLayerTest, BytesThatAreNoTlsCloseTheConnection) {
  start(true);
  offer("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody", 1 << 20);
  EXPECT_EQ(state(), kQoSStateClosed);
  loop_.run([&] {
    EXPECT_EQ(events_.log, (std::vector<std::string>{"connected", "closed"}));
    EXPECT_FALSE(tls_->HasSession());
  });
}

TEST_F(TlsLayerTest, AHostTheCertificateDoesNotNameNeverSeesTheRequest) {
  start(true, 0, "b.test");
  offer(clientToServer(), 1 << 20);
  clientToServer();
  EXPECT_EQ(state(), kQoSStateClosed);
  loop_.run([&] {
    EXPECT_EQ(events_.log, (std::vector<std::string>{"connected", "closed"}));
    EXPECT_TRUE(server_->received.empty());
    EXPECT_EQ(server_->serverName(), "b.test");
  });
}

// The owner learns why the handshake failed, in OpenSSL's words, where before it
// saw only the close.
TEST_F(TlsLayerTest, TlsFailuresAreToldInOpenSSLsWords) {
  TestCertificates stranger("stranger CA");
  ASSERT_TRUE(stranger.ok());
  const TestCertificates::Issued untrusted = stranger.issue({"a.test"});
  struct Case {
    const char* what;
    std::string host;
    const TestCertificates::Issued* issued;
    bool plaintext;
    int32_t reason;
    std::string text;
  };
  const Case cases[] = {
      {"a certificate for another name", "b.test", nullptr, false, kQoSFailureCertificate,
       "certificate problem: hostname mismatch"},
      {"a certificate from an authority nobody trusts", "a.test", &untrusted, false, kQoSFailureCertificate,
       "certificate problem: unable to get local issuer certificate"},
      {"a server that answers in plain HTTP", "a.test", nullptr, true, kQoSFailureTls, "TLS handshake failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (context_) loop_.run([&] { context_->Close(); });
    events_ = HttpEvents();
    bottom_.pending.clear();
    start(true, 0, c.host, c.issued);
    if (c.plaintext) {
      offer("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody", 1 << 20);
    } else {
      offer(clientToServer(), 1 << 20);
    }
    EXPECT_EQ(state(), kQoSStateClosed);
    loop_.run([&] {
      EXPECT_EQ(events_.log, (std::vector<std::string>{"connected", "closed"}));
      int32_t reason = kQoSFailureNone;
      tvCString text;
      ASSERT_EQ(http_->GetFailureReason(&reason, text), ST_NW_OK);
      EXPECT_EQ(reason, c.reason);
      const std::string said = text.c_str();
      EXPECT_EQ(said.substr(0, c.text.size()), c.text);
      EXPECT_GT(said.size(), std::string("TLS handshake failed: ").size()) << said;
    });
  }
}

// The head's deadline runs from the connect, so a handshake that never ends
// (a server that sends nothing, or its records one byte at a time) ends there.
TEST_F(TlsLayerTest, AHandshakeThatNeverEndsRunsIntoTheHeadDeadline) {
  start(true);
  loop_.advance(std::chrono::seconds(nwCHttpClientExLayer::kHeadDeadlineSeconds - 1));
  EXPECT_TRUE(loop_.run([&] { return events_.log == std::vector<std::string>{"connected"}; }));
  loop_.advance(std::chrono::seconds(1));
  ASSERT_TRUE(loop_.waitFor([&] { return events_.saw("closed"); }));
  loop_.run([&] {
    EXPECT_EQ(events_.log, (std::vector<std::string>{"connected", "recv-timeout", "closed"}));
    int32_t reason = kQoSFailureNone;
    tvCString text;
    http_->GetFailureReason(&reason, text);
    EXPECT_EQ(reason, kQoSFailureReceiveTimedOut);
  });
}

TEST_F(TlsLayerTest, TheSendQueueRunningDryDuringTheHandshakeIsHeldBack) {
  start(false);
  loop_.run([&] {
    const std::string early = "early";
    tls_->Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(early.data()), early.size()));
    EXPECT_FALSE(tls_->OnSendQueueEmpty()) << "the layer above's bytes have not gone out";
    EXPECT_EQ(tls_->PendingWriteCount(), 1u);
  });
  offer(clientToServer(), 1 << 20);
  clientToServer();
  loop_.run([&] {
    EXPECT_EQ(server_->received, "early");
    EXPECT_TRUE(tls_->OnSendQueueEmpty());
  });
}

}  // namespace
