/*
 * Runs client TLS sessions against a server end in the same process, with strings carrying the
 * bytes in place of sockets. A Client collects what its session's callbacks produce; handshake
 * passes the flights back and forth, and feed offers bytes to the session while keeping what it
 * did not consume. That rest lives in a pending string that the caller passes on from the
 * handshake to the later decryption, so a record cut between the two is not lost. The fixture
 * makes two certificate authorities once and trusts the first before each test. The library is
 * started before a session can be created and cleaned up after each test.
 */
#include "ndx/nodrixqos/Lib_SSL/COpenSSL.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <vector>

#include "ndx/nodrixqos/Lib_SSL/CertificateRegistry.h"
#include "tests/support/Nginx.h"
#include "tests/support/TlsServerEnd.h"

namespace {

using testsupport::TestCertificates;
using testsupport::TlsServerEnd;

// The client side: a session whose callbacks collect what it produces.
struct Client {
  std::string ciphertext;
  std::string plaintext;
  // Tells one large hand-up from several small ones, which plaintext alone cannot show.
  std::vector<int32_t> plaintextCalls;  // the length of each hand-up
  bool handshakeDone = false;
  COpenSSL* session = nullptr;

  Client() {
    // The session gets this object's address and passes it back to each callback, so a Client must
    // stay where it was built and must not be copied.
    EXPECT_EQ(COpenSSL::Create(&session, &Client::Out, &Client::Done, &Client::In, this), ST_CP_OK);
  }
  ~Client() { COpenSSL::Destroy(session); }
  // Empties ciphertext as it returns it, so no byte is sent to the server twice.
  std::string take() { return std::exchange(ciphertext, {}); }

  static void Out(const uint8_t* data, int32_t length, void* self) {
    static_cast<Client*>(self)->ciphertext.append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
  }
  static void Done(void* self) { static_cast<Client*>(self)->handshakeDone = true; }
  static void In(const uint8_t* data, int32_t length, void* self) {
    auto* client = static_cast<Client*>(self);
    client->plaintext.append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    client->plaintextCalls.push_back(length);
  }
};

// Offers bytes to a session call the way a connection does: in pieces of the
// given size, the unconsumed rest in front of the next piece, and the call
// repeated while it consumes. False when a call fails.
template <class Step>
bool feed(const std::string& bytes, size_t piece, std::string& pending, Step step) {
  // The last piece may be shorter: 10 bytes in pieces of 7 are offered as 7 and 3. With no new
  // bytes nothing is offered, even if pending still holds some.
  for (size_t at = 0; at < bytes.size(); at += piece) {
    pending += bytes.substr(at, piece);
    while (!pending.empty()) {
      // Starts at zero for each call, so a step that leaves it alone counts as having consumed
      // nothing.
      int32_t consumed = 0;
      if (tvFailed(step(reinterpret_cast<const uint8_t*>(pending.data()), static_cast<int32_t>(pending.size()),
                        &consumed))) {
        return false;
      }
      EXPECT_LE(consumed, static_cast<int32_t>(pending.size()));
      // Nothing consumed means the session needs more bytes. The rest waits for the next piece;
      // repeating the call with the same bytes would never end.
      if (consumed <= 0) break;
      pending.erase(0, static_cast<size_t>(consumed));
    }
  }
  return true;
}

// Runs the handshake between client and server, handing the server's flights to
// the client in pieces. True when the client finished it.
bool handshake(Client& client, TlsServerEnd& server, size_t piece, std::string& pending) {
  // A step without input starts the handshake and leaves the client's first flight in ciphertext.
  if (tvFailed(client.session->HandshakeStep())) return false;
  // The bound keeps two ends that never agree from looping forever.
  for (int round = 0; round < 10 && !client.handshakeDone; ++round) {
    if (!server.receive(client.take())) return false;
    const std::string flight = server.takeOutput();
    // The server has nothing to say and the client is not done, so no further round could help.
    if (flight.empty()) return false;
    // The choice is made anew for each call because the handshake can finish in the middle of a
    // feed. Bytes after that point belong to Decrypt.
    const bool ok = feed(flight, piece, pending, [&](const uint8_t* d, int32_t n, int32_t* c) {
      return client.handshakeDone ? client.session->Decrypt(d, n, c) : client.session->HandshakeStep(d, n, c);
    });
    if (!ok) return false;
  }
  // The client's last flight (its Finished) completes the server's side.
  server.receive(client.take());
  return client.handshakeDone;
}

class OpenSSLTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Made once for the suite and shared by its tests; the two authorities differ so that one can
    // be trusted without the other.
    trusted_ = std::make_unique<TestCertificates>("trusted CA");
    other_ = std::make_unique<TestCertificates>("other CA");
    ASSERT_TRUE(trusted_->ok() && other_->ok());
    named_ = trusted_->issue({"a.test"});
    namedWithIp_ = trusted_->issue({"a.test", "127.0.0.1"});
    // Carries the same name as named_, so only its issuer can be the reason for a refusal.
    foreign_ = other_->issue({"a.test"});
  }
  static void TearDownTestSuite() {
    trusted_.reset();
    other_.reset();
  }
  void SetUp() override {
    // Repeated for each test because one of them switches the trust to the other authority.
    trusted_->trustOnly();
    ASSERT_EQ(COpenSSL::Startup(), ST_CP_OK);
  }
  void TearDown() override { COpenSSL::Cleanup(); }

  static inline std::unique_ptr<TestCertificates> trusted_;
  static inline std::unique_ptr<TestCertificates> other_;
  static inline TestCertificates::Issued named_;
  static inline TestCertificates::Issued namedWithIp_;
  static inline TestCertificates::Issued foreign_;
};

TEST_F(OpenSSLTest, PeerVerificationTable) {
  struct Case {
    const char* what;
    const TestCertificates::Issued* certificate;
    const char* host;
    // Null when nothing is registered for the row.
    const char* registerOtherCaFor;  // the other CA's certificate registered for this host
    bool verifies;
    const char* serverName;
  };
  // The rows run in order and the last depends on it: it repeats the certificate and host that
  // were accepted two rows above, now without a registration, and must be refused.
  const Case cases[] = {
      {"a name the certificate carries verifies and goes out as the server name", &named_, "a.test", nullptr, true,
       "a.test"},
      {"a name the certificate does not carry is refused", &named_, "b.test", nullptr, false, "b.test"},
      {"an IP literal the certificate carries as an address verifies without a server name", &namedWithIp_,
       "127.0.0.1", nullptr, true, ""},
      {"an IP literal the certificate does not carry is refused", &named_, "127.0.0.1", nullptr, false, ""},
      {"a certificate from an unknown CA is refused", &foreign_, "a.test", nullptr, false, "a.test"},
      {"an unknown CA registered for the host is trusted for it", &foreign_, "a.test", "a.test", true, "a.test"},
      {"an unknown CA registered for another host is not", &foreign_, "a.test", "c.test", false, "a.test"},
      {"nor is one registered for an earlier session's host", &foreign_, "a.test", nullptr, false, "a.test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Registered before the Client is created, so the session can find it.
    if (c.registerOtherCaFor) {
      ASSERT_EQ(RegisterCertificate(c.registerOtherCaFor, testsupport::readAll(other_->caFile()).c_str()), ST_CP_OK);
    }
    TlsServerEnd server(c.certificate->cert, c.certificate->key);
    ASSERT_TRUE(server.ok());
    Client client;
    // Must come before the handshake, since the host decides both the server name sent and the
    // name the certificate is checked against.
    ASSERT_EQ(client.session->SetPeerHost(c.host), ST_CP_OK);
    std::string pending;
    // A piece of 1 MiB is larger than a flight here, so each flight arrives whole.
    EXPECT_EQ(handshake(client, server, 1 << 20, pending), c.verifies);
    EXPECT_EQ(client.session->HandshakeFinished(), c.verifies);
    // The server name travels in the client's first message, so it is seen even when the
    // certificate is refused later. It is empty for an IP literal, because that TLS extension
    // carries host names only.
    EXPECT_EQ(server.serverName(), c.serverName);
    ClearRegisteredCertificates();
  }
}

TEST_F(OpenSSLTest, SessionsTrustTheRootsTheEnvironmentNamesWhenTheyAreCreated) {
  // Builds a new client on each call, as the trusted roots belong to the session from its
  // creation.
  const auto verifies = [](const TestCertificates::Issued& certificate) {
    TlsServerEnd server(certificate.cert, certificate.key);
    EXPECT_TRUE(server.ok());
    Client client;
    EXPECT_EQ(client.session->SetPeerHost("a.test"), ST_CP_OK);
    std::string pending;
    return handshake(client, server, 1 << 20, pending);
  };
  EXPECT_TRUE(verifies(named_));
  EXPECT_FALSE(verifies(foreign_));
  // The roots are loaded once and shared, but not past a change of the trust paths.
  other_->trustOnly();
  // The first authority must now be refused as well: the new roots replace the old ones and are
  // not added to them. The library is not restarted in between.
  EXPECT_FALSE(verifies(named_));
  EXPECT_TRUE(verifies(foreign_));
}

TEST_F(OpenSSLTest, AnEmptyHostIsRefusedBeforeAnyHandshake) {
  Client client;
  EXPECT_EQ(client.session->SetPeerHost(""), ST_CP_FAIL);
  EXPECT_EQ(client.session->SetPeerHost(nullptr), ST_CP_FAIL);
}

// Records reach the client in every cut: one byte at a time, a few bytes, and
// all of a flight with several records in one piece; for TLS 1.2 and 1.3.
TEST_F(OpenSSLTest, RecordsCutAnywhereDecryptToTheSamePlaintext) {
  std::string message;
  // Cut at 1000 bytes, the three records begin with a, m and y, so swapped or repeated records
  // would not compare equal.
  for (int i = 0; i < 3000; ++i) message += static_cast<char>('a' + i % 26);
  for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    // One byte splits even the record headers, 7 gives cuts that do not line up with the records,
    // and 1 MiB delivers everything at once.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{1} << 20}) {
      SCOPED_TRACE("version " + std::to_string(version) + ", pieces of " + std::to_string(piece));
      // The version is given to the server end only; the client has to go along with either.
      TlsServerEnd server(named_.cert, named_.key, version);
      Client client;
      ASSERT_EQ(client.session->SetPeerHost("a.test"), ST_CP_OK);
      std::string pending;
      ASSERT_TRUE(handshake(client, server, piece, pending));

      // Several records, of 1000 bytes of plaintext each.
      const std::string records = server.encrypt(message, 1000);
      ASSERT_TRUE(feed(records, piece, pending, [&](const uint8_t* d, int32_t n, int32_t* c) {
        return client.session->Decrypt(d, n, c);
      }));
      EXPECT_EQ(client.plaintext, message);
      // Bytes left over would mean that a whole record was offered but not consumed.
      EXPECT_TRUE(pending.empty()) << pending.size() << " bytes left";

      // The other direction: the cut input must not have harmed the session's ability to send.
      ASSERT_EQ(client.session->Encrypt(reinterpret_cast<const uint8_t*>("ping"), 4), ST_CP_OK);
      ASSERT_TRUE(server.receive(client.take()));
      EXPECT_EQ(server.received, "ping");
    }
  }
}

// Full records that arrive together go up in as few hand-ups as the read buffer
// allows, and records before a failing one still reach the layer above.
TEST_F(OpenSSLTest, RecordsThatArriveTogetherGoUpTogether) {
  constexpr int32_t kRecord = COpenSSL::kRecordPlaintextBytes;
  // Whole records that fit in one read buffer; the division drops a partial one.
  constexpr int32_t kPerCall = COpenSSL::kReadBufferSize / kRecord;
  std::string message;
  // Two full buffers and three records more. The expected lengths below hold as long as a buffer
  // takes at least three records.
  for (int i = 0; i < 2 * kPerCall + 3; ++i) message += std::string(kRecord, static_cast<char>('a' + i % 26));
  TlsServerEnd server(named_.cert, named_.key);
  Client client;
  ASSERT_EQ(client.session->SetPeerHost("a.test"), ST_CP_OK);
  std::string pending;
  ASSERT_TRUE(handshake(client, server, 1 << 20, pending));
  // A piece of 16 MiB offers all records in one go, and feed repeats the call until they are
  // consumed.
  ASSERT_TRUE(feed(server.encrypt(message, kRecord), 1 << 24, pending, [&](const uint8_t* d, int32_t n, int32_t* c) {
    return client.session->Decrypt(d, n, c);
  }));
  // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both long strings on a failure.
  EXPECT_TRUE(client.plaintext == message);
  EXPECT_EQ(client.plaintextCalls, (std::vector<int32_t>{kPerCall * kRecord, kPerCall * kRecord, 3 * kRecord}));

  client.plaintext.clear();
  // Two records and the close alert share one buffer, so a single Decrypt call meets good data and
  // the failure together.
  std::string tail = server.encrypt(std::string(2 * kRecord, 'z'));
  tail += server.closeNotify();
  int32_t consumed = 0;
  // Called directly and not through feed, as the call is expected to fail after it has handed up
  // the data.
  EXPECT_EQ(client.session->Decrypt(reinterpret_cast<const uint8_t*>(tail.data()), static_cast<int32_t>(tail.size()),
                                    &consumed),
            ST_CP_FAIL);
  EXPECT_TRUE(client.plaintext == std::string(2 * kRecord, 'z')) << client.plaintext.size() << " bytes";
  EXPECT_EQ(client.session->FailureText(), "closed by the peer");
}

TEST_F(OpenSSLTest, GarbageAndACloseAlertFailTheSession) {
  {
    Client client;
    ASSERT_EQ(client.session->SetPeerHost("a.test"), ST_CP_OK);
    // Sends the client's first message, so the garbage arrives where the server's answer is due.
    ASSERT_EQ(client.session->HandshakeStep(), ST_CP_OK);
    // Plain HTTP, as a server that does not speak TLS on this port would answer. Its first byte,
    // H, is not a TLS record type.
    const std::string garbage = "HTTP/1.1 400 Bad Request\r\n\r\n";
    int32_t consumed = 0;
    EXPECT_EQ(client.session->HandshakeStep(reinterpret_cast<const uint8_t*>(garbage.data()),
                                            static_cast<int32_t>(garbage.size()), &consumed),
              ST_CP_FAIL);
  }
  TlsServerEnd server(named_.cert, named_.key);
  Client client;
  ASSERT_EQ(client.session->SetPeerHost("a.test"), ST_CP_OK);
  std::string pending;
  ASSERT_TRUE(handshake(client, server, 1 << 20, pending));
  // The alert comes alone here, so Decrypt must fail even when there is no plaintext to hand up.
  const std::string alert = server.closeNotify();
  int32_t consumed = 0;
  EXPECT_EQ(client.session->Decrypt(reinterpret_cast<const uint8_t*>(alert.data()),
                                    static_cast<int32_t>(alert.size()), &consumed),
            ST_CP_FAIL);
}

TEST_F(OpenSSLTest, SessionsCreatedBeforeCleanupStayUsableUntilDestroyed) {
  Client client;
  // Ends the library while the client's session is still alive; new sessions are refused from here
  // on.
  COpenSSL::Cleanup();
  COpenSSL* late = nullptr;
  EXPECT_EQ(COpenSSL::Create(&late, nullptr, nullptr, nullptr, nullptr), ST_CP_FAIL);
  EXPECT_EQ(late, nullptr);
  // The live session still writes through its BIO method.
  ASSERT_EQ(client.session->SetPeerHost("a.test"), ST_CP_OK);
  // Needs no server: producing the first flight is enough to show that the session can still
  // write.
  EXPECT_EQ(client.session->HandshakeStep(), ST_CP_OK);
  EXPECT_FALSE(client.ciphertext.empty());
  // Started again so that the Cleanup in TearDown has a matching start. The client is destroyed
  // after this line, when the test's scope ends.
  ASSERT_EQ(COpenSSL::Startup(), ST_CP_OK);
}

}  // namespace
