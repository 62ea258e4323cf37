// One TLS client session, driven over the connection's own buffers.
//
// OpenSSL never touches the socket: the session's read and write BIOs use the
// library's "tavrel BIO" method. Ciphertext OpenSSL produces leaves through the
// ciphertext-out callback at once; ciphertext received is offered for the length
// of one call (the input window) and the call reports how much of it OpenSSL
// took. Bytes OpenSSL read but could not yet turn into a record stay inside
// OpenSSL until the next call.
//
// Every operation returns ST_CP_OK or ST_CP_FAIL. A "would block" from OpenSSL
// (it needs more ciphertext) is not a failure.
//
// Startup() and Cleanup() bracket all TLS use in the process; the network stack
// owner calls them. A session is created by its TLS layer when the connection is
// up and destroyed by it; it must not be destroyed from inside one of its own
// callbacks (the layer defers that). Worker thread, under the library lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ndx/nodrixqos/core/tvStatus.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct bio_st BIO;

class COpenSSL {
 public:
  // (bytes, length, user data): ciphertext to send to the peer.
  using CiphertextOut = void (*)(const uint8_t* data, int32_t length, void* userData);
  // (user data): the handshake finished and the peer was verified.
  using HandshakeDone = void (*)(void* userData);
  // (bytes, length, user data): decrypted application data.
  using PlaintextIn = void (*)(const uint8_t* data, int32_t length, void* userData);

  // Bytes one decrypt call can hand up at most: the plaintext of several
  // records, so that what goes up (to a file, for a download) moves in pieces as
  // large as one receive step rather than one record (16 KiB) at a time.
  static constexpr int32_t kReadBufferSize = 128 * 1024;
  // The most plaintext one record can carry.
  static constexpr int32_t kRecordPlaintextBytes = 16384;

  // Process-wide set-up: OpenSSL initialisation and the "tavrel BIO" method.
  // ST_CP_FAIL when the method cannot be made (no session can then be created).
  static tvStatus Startup();
  // Process-wide clean-up: frees the registered certificates and the BIO method
  // (the method itself once the last live session is gone).
  static void Cleanup();

  // Creates a client session with its own context: default protocols and
  // ciphers, peer verification on, the platform's default trusted roots (loaded
  // once and shared by the sessions' contexts; loaded again when SSL_CERT_FILE or
  // SSL_CERT_DIR has changed since).
  // *session is null on failure. The caller owns the session (Destroy).
  static tvStatus Create(COpenSSL** session, CiphertextOut ciphertextOut, HandshakeDone handshakeDone,
                         PlaintextIn plaintextIn, void* userData);
  // Frees the OpenSSL objects and the session; null is ignored.
  static void Destroy(COpenSSL* session);

  COpenSSL(const COpenSSL&) = delete;
  COpenSSL& operator=(const COpenSSL&) = delete;

  // Names the peer this session must be talking to, before the first handshake
  // step: the certificate registered for the host joins the trust store; a host
  // name is sent as the server name (SNI) and must be carried by the peer's
  // certificate; an IPv4 or IPv6 literal is sent no server name and must be
  // carried as an IP address. ST_CP_FAIL for an empty host.
  tvStatus SetPeerHost(const char* host);

  // Starts the handshake (the client hello leaves through ciphertext-out).
  tvStatus HandshakeStep();
  // Goes on with the handshake over the received ciphertext. *consumed gets the
  // bytes OpenSSL took. When the handshake ends and the peer verifies, the
  // handshake-done callback runs before this returns.
  tvStatus HandshakeStep(const uint8_t* data, int32_t length, int32_t* consumed);
  // Reads the application data of the records in the received ciphertext, as
  // many as kReadBufferSize holds; the plaintext goes to the plaintext-in
  // callback in one call, after the last record read (also when a later record
  // fails). *consumed gets the bytes OpenSSL took.
  tvStatus Decrypt(const uint8_t* data, int32_t length, int32_t* consumed);
  // Encrypts all the bytes (the records leave through ciphertext-out).
  tvStatus Encrypt(const uint8_t* data, int32_t length);

  // True once the handshake has completed.
  bool HandshakeFinished() const;

  // Why the last failed step failed, in OpenSSL's words: for a certificate that
  // did not verify, X509_verify_cert_error_string of the verify result
  // ("self-signed certificate", "hostname mismatch", ...), else the reason of the
  // last OpenSSL error ("wrong version number", ...). Empty before a failure.
  const std::string& FailureText() const { return failureText_; }
  // True when that failure was the peer's certificate.
  bool CertificateFailed() const { return certificateFailed_; }

 private:
  friend struct COpenSSLBio;

  COpenSSL() = default;
  ~COpenSSL();

  // Runs an SSL call that reads with the input window open over the bytes.
  void OpenWindow(const uint8_t* data, int32_t length);
  int32_t CloseWindow();
  bool PeerVerified() const;
  // Keeps the reason of a failed step (sslError: SSL_get_error's answer, or
  // SSL_ERROR_NONE for a handshake that ended with a peer that did not verify).
  void RecordFailure(int sslError);

  void* userData_ = nullptr;
  CiphertextOut ciphertextOut_ = nullptr;
  HandshakeDone handshakeDone_ = nullptr;
  PlaintextIn plaintextIn_ = nullptr;
  SSL* ssl_ = nullptr;
  SSL_CTX* context_ = nullptr;
  // Decrypted bytes of one Decrypt call; allocated with the first.
  std::unique_ptr<uint8_t[]> plaintext_;

  // The ciphertext offered during one call; empty between calls.
  const uint8_t* window_ = nullptr;
  int32_t windowLength_ = 0;
  int32_t windowConsumed_ = 0;

  std::string failureText_;
  bool certificateFailed_ = false;
};
