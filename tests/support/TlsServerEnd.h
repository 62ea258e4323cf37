// The server side of a TLS session for tests, over memory buffers: the test
// hands it the client's ciphertext and decides itself how the server's
// ciphertext reaches the client (all at once, byte by byte, several records in
// one piece, through a socket or straight into a layer). Certificates come from
// TestCertificates (Nginx.h). Single thread; no network of its own.
#pragma once

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <string>

namespace testsupport {

class TlsServerEnd {
 public:
  // A server with the certificate and key files (PEM). maxVersion limits the
  // protocol (for example TLS1_2_VERSION); 0 keeps OpenSSL's range.
  TlsServerEnd(const std::string& certFile, const std::string& keyFile, int maxVersion = 0) {
    context_ = SSL_CTX_new(TLS_server_method());
    ok_ = context_ && SSL_CTX_use_certificate_chain_file(context_, certFile.c_str()) == 1 &&
          SSL_CTX_use_PrivateKey_file(context_, keyFile.c_str(), SSL_FILETYPE_PEM) == 1;
    if (ok_ && maxVersion) SSL_CTX_set_max_proto_version(context_, maxVersion);
    ssl_ = ok_ ? SSL_new(context_) : nullptr;
    if (!ssl_) {
      ok_ = false;
      return;
    }
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl_, in_, out_);
    SSL_set_accept_state(ssl_);
  }
  ~TlsServerEnd() {
    if (ssl_) SSL_free(ssl_);
    if (context_) SSL_CTX_free(context_);
  }
  TlsServerEnd(const TlsServerEnd&) = delete;
  TlsServerEnd& operator=(const TlsServerEnd&) = delete;

  bool ok() const { return ok_; }

  // Takes ciphertext from the client: goes on with the handshake, then reads
  // whatever application data it carries into received. False after a fatal
  // TLS error (the client's alert, for example).
  bool receive(const std::string& ciphertext) {
    if (!ssl_) return false;
    if (!ciphertext.empty()) BIO_write(in_, ciphertext.data(), static_cast<int>(ciphertext.size()));
    ERR_clear_error();
    if (!SSL_is_init_finished(ssl_)) {
      const int r = SSL_do_handshake(ssl_);
      if (r <= 0) {
        const int e = SSL_get_error(ssl_, r);
        if (e != SSL_ERROR_WANT_READ) failed_ = true;
        return !failed_;
      }
    }
    char buffer[16384];
    for (;;) {
      const int n = SSL_read(ssl_, buffer, sizeof buffer);
      if (n > 0) {
        received.append(buffer, static_cast<size_t>(n));
        continue;
      }
      const int e = SSL_get_error(ssl_, n);
      if (e != SSL_ERROR_WANT_READ) failed_ = true;
      break;
    }
    return !failed_;
  }

  // The ciphertext produced since the last call.
  std::string takeOutput() {
    std::string out;
    char buffer[16384];
    int n;
    while ((n = BIO_read(out_, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    return out;
  }

  // Encrypts the plaintext as one or more records (at most recordSize bytes of
  // plaintext each) and returns their ciphertext, with anything else pending.
  std::string encrypt(const std::string& plaintext, size_t recordSize = 16384) {
    for (size_t at = 0; at < plaintext.size(); at += recordSize) {
      const size_t n = std::min(recordSize, plaintext.size() - at);
      SSL_write(ssl_, plaintext.data() + at, static_cast<int>(n));
    }
    return takeOutput();
  }

  // A close_notify alert.
  std::string closeNotify() {
    SSL_shutdown(ssl_);
    return takeOutput();
  }

  bool handshakeDone() const { return ssl_ && SSL_is_init_finished(ssl_); }
  bool failed() const { return failed_; }
  // The server name the client sent (SNI), empty without one.
  std::string serverName() const {
    const char* name = ssl_ ? SSL_get_servername(ssl_, TLSEXT_NAMETYPE_host_name) : nullptr;
    return name ? name : "";
  }

  // Application data received from the client so far.
  std::string received;

 private:
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
  BIO* in_ = nullptr;
  BIO* out_ = nullptr;
  bool ok_ = false;
  bool failed_ = false;
};

}  // namespace testsupport
