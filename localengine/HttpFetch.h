// Small HTTP(S) fetches of the engine: the metainfo published beside a file and
// the probe of a web seed that failed. Blocking; any thread but the engine's.
//
// TLS peers are verified with the same trust as the library: OpenSSL's default
// verify paths (the system store, or SSL_CERT_FILE / SSL_CERT_DIR), host name
// checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace localengine {

// Once per process, before any fetch (libcurl's global set-up).
void httpStartup();

struct HttpAnswer {
  bool reached = false;     // an HTTP answer arrived
  long status = 0;          // its status code
  int64_t retryAfter = -1;  // the Retry-After delay in seconds, -1 when absent
  std::string body;         // at most the bound asked for
  bool tooLarge = false;    // the body was longer than the bound
  std::string error;        // why nothing usable came
};

// GET of a URL (percent-encoded already) with a body of at most maxBytes;
// firstByteOnly asks for "Range: bytes=0-0". Connect and total time bounded;
// the transfer also ends within about a second once abandoned says so.
// Redirects are followed, from https only to https.
HttpAnswer httpGet(const std::string& url, size_t maxBytes, bool firstByteOnly = false,
                   const std::function<bool()>& abandoned = {});

// The alternatives of a URL text (splitUrlAlternatives), each percent-encoded
// for a request line: bytes outside printable ASCII and the space become %XX,
// the rest is kept.
std::vector<std::string> urlAlternatives(std::string_view urlText);

}  // namespace localengine
