#include "ndx/nodrixqos/Lib_SSL/COpenSSL.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "ndx/nodrixqos/Lib_SSL/CertificateRegistry.h"

// The "tavrel BIO" callbacks. A friend of COpenSSL so that they can work the
// session's input window and callbacks; the BIO's data is the session.
struct COpenSSLBio {
  static int Write(BIO* bio, const char* data, int length) {
    BIO_clear_retry_flags(bio);
    if (!data) {
      ERR_raise(ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
      return -1;
    }
    auto* session = static_cast<COpenSSL*>(BIO_get_data(bio));
    if (session && session->ciphertextOut_ && length > 0) {
      session->ciphertextOut_(reinterpret_cast<const uint8_t*>(data), length, session->userData_);
    }
    return length;
  }

  static int Read(BIO* bio, char* buffer, int size) {
    BIO_clear_retry_flags(bio);
    auto* session = static_cast<COpenSSL*>(BIO_get_data(bio));
    const int32_t unread = session ? session->windowLength_ - session->windowConsumed_ : 0;
    if (!buffer || size <= 0 || unread <= 0) {
      // Nothing offered (or all of it taken): OpenSSL must wait for more bytes.
      BIO_set_retry_read(bio);
      return -1;
    }
    const int32_t n = std::min<int32_t>(size, unread);
    std::memcpy(buffer, session->window_ + session->windowConsumed_, static_cast<size_t>(n));
    session->windowConsumed_ += n;
    return n;
  }

  static int Puts(BIO* bio, const char* text) {
    return Write(bio, text, text ? static_cast<int>(std::strlen(text)) : 0);
  }

  static long Ctrl(BIO* bio, int command, long number, void*) {
    switch (command) {
      case BIO_CTRL_GET_CLOSE:
        return BIO_get_shutdown(bio);
      case BIO_CTRL_SET_CLOSE:
        BIO_set_shutdown(bio, static_cast<int>(number));
        return 1;
      // OpenSSL flushes after every flight; a failed flush fails the handshake.
      case BIO_CTRL_FLUSH:
      case BIO_CTRL_DUP:
        return 1;
      default:
        return 0;
    }
  }

  static int Create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
  }

  static int Destroy(BIO*) { return 1; }
};

namespace {

// The method outlives Cleanup() while sessions still use it: a session freed
// later still calls its BIOs' destroy callback.
struct MethodState {
  std::mutex mutex;
  BIO_METHOD* method = nullptr;
  int liveSessions = 0;
  bool cleanupPending = false;
  // The platform's default trusted roots, loaded once and shared by every
  // session's context (each holds its own reference): loading them parses the
  // whole system bundle, which cost tens of milliseconds per connection.
  X509_STORE* trust = nullptr;
  // Where the shared store was loaded from: OpenSSL reads these variables, and a
  // store loaded under other values would trust other roots.
  std::string trustFile;
  std::string trustDir;
};

MethodState& methodState() {
  static MethodState state;
  return state;
}

void freeTrustLocked(MethodState& s) {
  if (s.trust) X509_STORE_free(s.trust);
  s.trust = nullptr;
}

void freeMethodLocked(MethodState& s) {
  if (s.method) BIO_meth_free(s.method);
  s.method = nullptr;
  s.cleanupPending = false;
  freeTrustLocked(s);
}

std::string environmentText(const char* name) {
  const char* value = name ? std::getenv(name) : nullptr;
  return value ? value : "";
}

// A new store with the platform's default trust paths, or null.
X509_STORE* loadDefaultTrust() {
  X509_STORE* store = X509_STORE_new();
  if (store && X509_STORE_set_default_paths(store) != 1) {
    X509_STORE_free(store);
    store = nullptr;
  }
  return store;
}

// The shared default trust store (not referenced for the caller), or null.
X509_STORE* sharedTrustLocked(MethodState& s) {
  const std::string file = environmentText(X509_get_default_cert_file_env());
  const std::string dir = environmentText(X509_get_default_cert_dir_env());
  if (s.trust && (file != s.trustFile || dir != s.trustDir)) freeTrustLocked(s);
  if (!s.trust) {
    s.trust = loadDefaultTrust();
    s.trustFile = file;
    s.trustDir = dir;
  }
  return s.trust;
}

}  // namespace

tvStatus COpenSSL::Startup() {
  OPENSSL_init_ssl(0, nullptr);
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
  MethodState& s = methodState();
  std::lock_guard guard(s.mutex);
  s.cleanupPending = false;
  if (s.method) return ST_CP_OK;
  BIO_METHOD* method = BIO_meth_new(0, "tavrel BIO");
  if (!method) return ST_CP_FAIL;
  BIO_meth_set_write(method, &COpenSSLBio::Write);
  BIO_meth_set_read(method, &COpenSSLBio::Read);
  BIO_meth_set_puts(method, &COpenSSLBio::Puts);
  BIO_meth_set_ctrl(method, &COpenSSLBio::Ctrl);
  BIO_meth_set_create(method, &COpenSSLBio::Create);
  BIO_meth_set_destroy(method, &COpenSSLBio::Destroy);
  s.method = method;
  return ST_CP_OK;
}

void COpenSSL::Cleanup() {
  ClearRegisteredCertificates();
  MethodState& s = methodState();
  std::lock_guard guard(s.mutex);
  if (s.liveSessions == 0) {
    freeMethodLocked(s);
  } else {
    s.cleanupPending = true;
  }
}

tvStatus COpenSSL::Create(COpenSSL** session, CiphertextOut ciphertextOut, HandshakeDone handshakeDone,
                          PlaintextIn plaintextIn, void* userData) {
  if (!session) return ST_CP_FAIL;
  *session = nullptr;
  MethodState& s = methodState();
  std::lock_guard guard(s.mutex);
  // After Cleanup() no session starts, even while older ones still live.
  if (!s.method || s.cleanupPending) return ST_CP_FAIL;

  auto* created = new COpenSSL();
  ++s.liveSessions;
  created->userData_ = userData;
  created->ciphertextOut_ = ciphertextOut;
  created->handshakeDone_ = handshakeDone;
  created->plaintextIn_ = plaintextIn;

  ERR_clear_error();
  created->context_ = SSL_CTX_new(TLS_client_method());
  bool ok = created->context_ != nullptr;
  if (ok) {
    SSL_CTX_set_verify(created->context_, SSL_VERIFY_PEER, nullptr);
    if (X509_STORE* trust = sharedTrustLocked(s)) {
      SSL_CTX_set1_cert_store(created->context_, trust);
    } else {
      ok = SSL_CTX_set_default_verify_paths(created->context_) == 1;
    }
  }
  if (ok) {
    created->ssl_ = SSL_new(created->context_);
    ok = created->ssl_ != nullptr;
  }
  BIO* readBio = ok ? BIO_new(s.method) : nullptr;
  BIO* writeBio = readBio ? BIO_new(s.method) : nullptr;
  if (!writeBio) {
    if (readBio) BIO_free(readBio);
    ok = false;
  }
  if (ok) {
    BIO_set_data(readBio, created);
    BIO_set_data(writeBio, created);
    SSL_set_bio(created->ssl_, readBio, writeBio);
  }
  if (!ok) {
    // The lock is held: undo without going through Destroy.
    if (created->ssl_) SSL_free(created->ssl_);
    if (created->context_) SSL_CTX_free(created->context_);
    created->ssl_ = nullptr;
    created->context_ = nullptr;
    delete created;
    if (--s.liveSessions == 0 && s.cleanupPending) freeMethodLocked(s);
    return ST_CP_FAIL;
  }
  *session = created;
  return ST_CP_OK;
}

void COpenSSL::Destroy(COpenSSL* session) {
  if (!session) return;
  delete session;
  MethodState& s = methodState();
  std::lock_guard guard(s.mutex);
  if (--s.liveSessions == 0 && s.cleanupPending) freeMethodLocked(s);
}

COpenSSL::~COpenSSL() {
  if (ssl_) SSL_free(ssl_);
  if (context_) SSL_CTX_free(context_);
}

tvStatus COpenSSL::SetPeerHost(const char* host) {
  if (!host || host[0] == '\0' || !ssl_) return ST_CP_FAIL;
  if (X509* registered = FindRegisteredCertificate(host)) {
    // The certificate is trusted for this host only: it goes into a store of the
    // session's own, never into the shared one.
    X509_STORE* own = loadDefaultTrust();
    if (!own) return ST_CP_FAIL;
    X509_STORE_add_cert(own, registered);
    SSL_CTX_set_cert_store(context_, own);
  }
  // An address literal is checked against the certificate's IP entries and sent
  // no server name (SNI carries names only); a name is both sent and checked.
  if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host) == 1) return ST_CP_OK;
  if (SSL_set1_host(ssl_, host) != 1) return ST_CP_FAIL;
  if (SSL_set_tlsext_host_name(ssl_, host) != 1) return ST_CP_FAIL;
  return ST_CP_OK;
}

void COpenSSL::OpenWindow(const uint8_t* data, int32_t length) {
  window_ = data;
  windowLength_ = data ? std::max(length, 0) : 0;
  windowConsumed_ = 0;
}

int32_t COpenSSL::CloseWindow() {
  const int32_t consumed = windowConsumed_;
  window_ = nullptr;
  windowLength_ = 0;
  windowConsumed_ = 0;
  return consumed;
}

bool COpenSSL::PeerVerified() const {
  return SSL_get_verify_result(ssl_) == X509_V_OK && SSL_get0_peer_certificate(ssl_) != nullptr;
}

bool COpenSSL::HandshakeFinished() const { return ssl_ && SSL_is_init_finished(ssl_); }

void COpenSSL::RecordFailure(int sslError) {
  const long verify = SSL_get_verify_result(ssl_);
  certificateFailed_ = verify != X509_V_OK || (sslError == SSL_ERROR_NONE && !SSL_get0_peer_certificate(ssl_));
  if (certificateFailed_) {
    failureText_ = verify != X509_V_OK ? X509_verify_cert_error_string(verify) : "no peer certificate";
    return;
  }
  const unsigned long error = ERR_peek_last_error();
  const char* reason = error != 0 ? ERR_reason_error_string(error) : nullptr;
  if (reason) {
    failureText_ = reason;
  } else if (sslError == SSL_ERROR_ZERO_RETURN) {
    failureText_ = "closed by the peer";
  } else {
    failureText_ = "SSL error " + std::to_string(sslError);
  }
}

tvStatus COpenSSL::HandshakeStep() {
  if (!ssl_) return ST_CP_FAIL;
  ERR_clear_error();
  const int result = SSL_connect(ssl_);
  const int error = result >= 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, result);
  if (result >= 1 || error == SSL_ERROR_WANT_READ) return ST_CP_OK;
  RecordFailure(error);
  return ST_CP_FAIL;
}

tvStatus COpenSSL::HandshakeStep(const uint8_t* data, int32_t length, int32_t* consumed) {
  if (consumed) *consumed = 0;
  if (!ssl_) return ST_CP_FAIL;
  ERR_clear_error();
  OpenWindow(data, length);
  const int result = SSL_connect(ssl_);
  const int error = result >= 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, result);
  const int32_t taken = CloseWindow();
  if (consumed) *consumed = taken;
  if (result == 1) {
    if (!PeerVerified()) {
      RecordFailure(SSL_ERROR_NONE);
      return ST_CP_FAIL;
    }
    if (handshakeDone_) handshakeDone_(userData_);
    return ST_CP_OK;
  }
  if (error == SSL_ERROR_WANT_READ) return ST_CP_OK;
  RecordFailure(error);
  return ST_CP_FAIL;
}

tvStatus COpenSSL::Decrypt(const uint8_t* data, int32_t length, int32_t* consumed) {
  if (consumed) *consumed = 0;
  if (!ssl_) return ST_CP_FAIL;
  if (!plaintext_) plaintext_ = std::make_unique_for_overwrite<uint8_t[]>(kReadBufferSize);
  ERR_clear_error();
  OpenWindow(data, length);
  // One record per SSL_read; read on while another whole record fits.
  int32_t filled = 0;
  int error = SSL_ERROR_NONE;
  while (kReadBufferSize - filled >= kRecordPlaintextBytes) {
    const int result = SSL_read(ssl_, plaintext_.get() + filled, kReadBufferSize - filled);
    if (result <= 0) {
      error = SSL_get_error(ssl_, result);
      break;
    }
    filled += result;
  }
  const int32_t taken = CloseWindow();
  if (consumed) *consumed = taken;
  // Records read before a failing one still go up, as they would have one by one.
  if (error != SSL_ERROR_NONE && error != SSL_ERROR_WANT_READ) RecordFailure(error);
  if (filled > 0 && plaintextIn_) plaintextIn_(plaintext_.get(), filled, userData_);
  // WANT_READ also covers records that carry no application data, such as the
  // session tickets a server sends after a TLS 1.3 handshake.
  return error == SSL_ERROR_NONE || error == SSL_ERROR_WANT_READ ? ST_CP_OK : ST_CP_FAIL;
}

tvStatus COpenSSL::Encrypt(const uint8_t* data, int32_t length) {
  if (!ssl_ || (!data && length > 0) || length < 0) return ST_CP_FAIL;
  if (length == 0) return ST_CP_OK;
  ERR_clear_error();
  return SSL_write(ssl_, data, length) == length ? ST_CP_OK : ST_CP_FAIL;
}
