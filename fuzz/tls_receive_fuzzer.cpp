// Feeds random bytes to the TLS layer's receive path, as ciphertext from the
// server, in pieces of random size with the unconsumed rest offered again:
//   mode 0: garbage while the handshake runs;
//   mode 1: garbage after a real handshake with an in-memory server;
//   mode 2: the bytes as plaintext the server encrypts in records of random
//           size, so they reach the HTTP layer above as a response.
// The connection is never opened: what the TLS layer sends goes to a capturing
// layer at the bottom, and the server's answers are handed to the TLS layer.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ndx/nodrixqos/CNdx.h"
#include "ndx/nodrixqos/Lib_SSL/COpenSSL.h"
#include "ndx/nodrixqos/Lib_SSL/CertificateRegistry.h"
#include "ndx/nodrixqos/layers/nwCHttpClientExLayer.h"
#include "ndx/nodrixqos/layers/nwCSecureSocketClientLayer.h"
#include "ndx/nodrixqos/platform/cpCQoSContext.h"
#include "tests/support/RecordingLayer.h"

namespace {

constexpr const char* kHost = "fuzz.test";

// A self-signed server certificate for kHost, registered so that the client
// trusts it, and a server context that uses it. Made once per process.
SSL_CTX* serverContext() {
  static SSL_CTX* context = [] {
    // Only the registered certificate is trusted: loading the platform's roots
    // for every session would be most of the work.
    setenv("SSL_CERT_FILE", "/dev/null", 1);
    setenv("SSL_CERT_DIR", "/nonexistent", 1);
    COpenSSL::Startup();
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 365);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(kHost), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "DNS:fuzz.test");
    X509_add_ext(cert, san, -1);
    X509_EXTENSION_free(san);
    X509_sign(cert, key, EVP_sha256());

    BIO* pem = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(pem, cert);
    char* text = nullptr;
    const long length = BIO_get_mem_data(pem, &text);
    RegisterCertificate(kHost, std::string(text, static_cast<size_t>(length)).c_str());
    BIO_free(pem);

    SSL_CTX* server = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(server, cert);
    SSL_CTX_use_PrivateKey(server, key);
    X509_free(cert);
    EVP_PKEY_free(key);
    return server;
  }();
  return context;
}

struct Listener : nwIHttpClientExEventListener {
  uint32_t checksum = 0;
  int32_t OnHttpData(int32_t, const uint8_t* data, int32_t length) override {
    for (int32_t i = 0; i < length; ++i) checksum += data[i];
    return length;
  }
};

// The server side over memory buffers.
struct Server {
  SSL* ssl = SSL_new(serverContext());
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  Server() {
    SSL_set_bio(ssl, in, out);
    SSL_set_accept_state(ssl);
  }
  ~Server() { SSL_free(ssl); }
  std::string exchange(const std::string& fromClient) {
    if (!fromClient.empty()) BIO_write(in, fromClient.data(), static_cast<int>(fromClient.size()));
    if (!SSL_is_init_finished(ssl)) SSL_do_handshake(ssl);
    char sink[4096];
    while (SSL_read(ssl, sink, sizeof sink) > 0) {
    }
    return take();
  }
  std::string take() {
    std::string bytes;
    char buffer[4096];
    int n;
    while ((n = BIO_read(out, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
    return bytes;
  }
};

// Hands bytes to the TLS layer as the connection would, keeping what it leaves.
struct Feeder {
  nwCSecureSocketClientLayer* tls;
  std::vector<uint8_t> pending;
  bool closed = false;
  void offer(const std::string& bytes) {
    if (closed) return;
    pending.insert(pending.end(), bytes.begin(), bytes.end());
    std::vector<uint8_t> copy(pending);
    const int32_t consumed = tls->OnReceive(copy.data(), static_cast<int32_t>(copy.size()));
    if (consumed < 0) {
      closed = true;
      return;
    }
    if (static_cast<size_t>(consumed) > copy.size()) std::abort();
    pending.erase(pending.begin(), pending.begin() + consumed);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  CNdx::RegisterClasses();
  serverContext();
  const int mode = data[0] % 3;
  const size_t piece = 1 + data[1] % 200;

  tvSmartPtr<cpCQoSContext> context(new cpCQoSContext());
  context->AddLayer(CID_nwCHttpClientExLayer, false);
  context->AddLayer(CID_nwCSecureSocketClientLayer, true);
  testsupport::RecordingLayer* bottom = nullptr;
  tvSmartPtr<> bottomRef = testsupport::RecordingLayer::Create(&bottom);
  bottom->forwardWrites = false;
  bottom->recordOffers = false;
  context->InsertLayer(bottomRef.get(), testsupport::RecordingLayer::kClassId, true);
  context->SetHostName(kHost);
  tvIUnknown* found = nullptr;
  context->FindLayer(CID_nwCSecureSocketClientLayer, &found);
  auto* tls = dynamic_cast<nwCSecureSocketClientLayer*>(found);
  auto* http = dynamic_cast<nwCHttpClientExLayer*>(context->GetTopLayer());
  Listener listener;
  http->SetEventListener(&listener, 0);
  http->SendGet();
  if (!tls->OnConnected()) return 0;

  Feeder feeder{tls, {}, false};
  Server server;
  if (mode != 0) {
    for (int round = 0; round < 8 && !tls->HandshakeDone(); ++round) {
      feeder.offer(server.exchange(std::exchange(bottom->written, {})));
    }
    if (!tls->HandshakeDone()) std::abort();  // the in-memory handshake must work
    feeder.offer(server.exchange(std::exchange(bottom->written, {})));
  }

  for (size_t at = 2; at < size; at += piece) {
    const size_t n = at + piece <= size ? piece : size - at;
    const std::string bytes(reinterpret_cast<const char*>(data + at), n);
    if (mode == 2) {
      SSL_write(server.ssl, bytes.data(), static_cast<int>(bytes.size()));
      feeder.offer(server.take());
    } else {
      feeder.offer(bytes);
    }
  }
  http->SetEventListener(nullptr, 0);
  return 0;
}
