/*
 * Parses PEM text into certificates and keeps them in one process-wide list, in the order they
 * were registered. One mutex guards the list in every function that touches it. Each entry owns
 * its certificate, so a lookup hands out a borrowed pointer that the caller must not free.
 */
#include "ndx/nodrixqos/Lib_SSL/CertificateRegistry.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxHostName = 255;

struct FreeCertificate {
  // Drops one reference: a certificate that a trust store has also taken lives on after the clear.
  void operator()(X509* certificate) const { X509_free(certificate); }
};

struct Entry {
  std::string hostName;
  std::unique_ptr<X509, FreeCertificate> certificate;
};

std::mutex g_mutex;
std::vector<Entry> g_entries;

}  // namespace

tvStatus RegisterCertificate(const char* hostName, const char* pemText) {
  if (!hostName || !pemText || hostName[0] == '\0') return ST_CP_FAIL;
  if (std::strlen(hostName) > kMaxHostName) return ST_CP_FAIL;
  BIO* memory = BIO_new_mem_buf(pemText, -1);
  if (!memory) return ST_CP_FAIL;
  // Only the first certificate in the text is read; any after it are ignored.
  X509* certificate = PEM_read_bio_X509(memory, nullptr, nullptr, nullptr);
  BIO_free(memory);
  if (!certificate) return ST_CP_FAIL;
  std::lock_guard guard(g_mutex);
  g_entries.push_back({hostName, std::unique_ptr<X509, FreeCertificate>(certificate)});
  return ST_CP_OK;
}

X509* FindRegisteredCertificate(const char* hostName) {
  if (!hostName) return nullptr;
  std::lock_guard guard(g_mutex);
  for (const Entry& e : g_entries) {
    if (e.hostName == hostName) return e.certificate.get();
  }
  return nullptr;
}

void ClearRegisteredCertificates() {
  std::lock_guard guard(g_mutex);
  g_entries.clear();
}

int32_t RegisteredCertificateCount() {
  std::lock_guard guard(g_mutex);
  return static_cast<int32_t>(g_entries.size());
}
