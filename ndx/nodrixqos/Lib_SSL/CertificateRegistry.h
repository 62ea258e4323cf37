// The process-wide certificate registry: host names mapped to certificates that
// a TLS session to that host trusts in addition to the platform's roots.
//
// The network stack owner fills it from the built-in certificate list at start
// and COpenSSL::Cleanup() empties it. Lookups are by exact, byte-equal host name;
// the first entry for a name wins. Any thread (a lock guards the list).
#pragma once

#include <cstdint>

#include "ndx/nodrixqos/core/tvStatus.h"

typedef struct x509_st X509;

// Parses the PEM text and appends (host name, certificate). ST_CP_FAIL, nothing
// added, for a null or empty host name, a name longer than 255 characters, a
// null text or one that holds no certificate.
tvStatus RegisterCertificate(const char* hostName, const char* pemText);
// The certificate of the first entry for the host name, or null. The registry
// keeps ownership; the pointer is valid until the registry is cleared.
X509* FindRegisteredCertificate(const char* hostName);
// Frees every entry.
void ClearRegisteredCertificates();
// How many entries there are.
int32_t RegisteredCertificateCount();
