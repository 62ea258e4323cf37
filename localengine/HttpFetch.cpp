/*
 * Performs one blocking GET per call on a libcurl handle of its own and turns the outcome into an
 * HttpAnswer. While curl_easy_perform runs, libcurl calls back into this code: onHeader picks out
 * the retry delay, onBody gathers the body up to the bound, onSslContext loads the trusted
 * certificates and onProgress asks whether to give up. The callbacks write through a Transfer on
 * httpGet's stack, which is enough because they run only during that call. Separately,
 * urlAlternatives makes URL texts fit for a request line.
 */
#include "localengine/HttpFetch.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <cstdlib>

#include "downloadlib/rules/UrlAlternatives.h"

namespace localengine {
namespace {

constexpr long kConnectTimeoutSeconds = 10;
constexpr long kTotalTimeoutSeconds = 30;
// A Retry-After longer than this is taken as this.
constexpr int64_t kLongestRetryAfter = 600;

struct Transfer {
  HttpAnswer* answer = nullptr;
  size_t maxBytes = 0;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t length = size * count;
  // A chunk that would cross the bound is dropped whole: with maxBytes 100 and 90 bytes held, a
  // chunk of 20 leaves the body at 90.
  if (t->answer->body.size() + length > t->maxBytes) {
    t->answer->tooLarge = true;
    return 0;  // stops the transfer
  }
  t->answer->body.append(data, length);
  return length;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  constexpr std::string_view kName = "retry-after:";
  if (line.size() > kName.size()) {
    bool match = true;
    // Header names come in any case. Setting bit 0x20 lowers ASCII capitals and leaves '-' and ':'
    // alone, as both have it already.
    for (size_t i = 0; i < kName.size() && match; ++i) match = (line[i] | 0x20) == kName[i];
    if (match) {
      // Only the delay-seconds form; a date is rare and taken as absent.
      int64_t seconds = 0;
      bool digits = false;
      for (size_t i = kName.size(); i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t') {
          if (digits) break;
          continue;
        }
        if (c < '0' || c > '9') break;
        digits = true;
        // Capped at each digit, so a long number cannot overflow: 9999 goes 9, 99, 600, 600.
        seconds = std::min<int64_t>(seconds * 10 + (c - '0'), kLongestRetryAfter);
      }
      if (digits) t->answer->retryAfter = seconds;
    }
  }
  return size * count;
}

// The library's trust: OpenSSL's default verify paths, nothing of libcurl's own.
CURLcode onSslContext(CURL*, void* context, void*) {
  return SSL_CTX_set_default_verify_paths(static_cast<SSL_CTX*>(context)) == 1 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

// Asked about once a second and as bytes move: non-zero ends the transfer.
int onProgress(void* abandoned, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return (*static_cast<const std::function<bool()>*>(abandoned))() ? 1 : 0;
}

}  // namespace

void httpStartup() { curl_global_init(CURL_GLOBAL_DEFAULT); }

HttpAnswer httpGet(const std::string& url, size_t maxBytes, bool firstByteOnly,
                   const std::function<bool()>& abandoned) {
  HttpAnswer answer;
  Transfer transfer{&answer, maxBytes};
  CURL* curl = curl_easy_init();
  if (!curl) {
    answer.error = "no HTTP client";
    return answer;
  }
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // A fetch that began over TLS never goes on without it.
  const bool secure = url.size() >= 8 && curl_strnequal(url.c_str(), "https://", 8);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  // Keeps libcurl from using signals for its timeouts, which does not work with several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTotalTimeoutSeconds);
  // Stops at once when the server announces too great a length; onBody catches a body whose length
  // was not announced.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Null clears the certificate file and folder libcurl was built with.
  curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, onSslContext);
  // A server that ignores the range answers 200 with the whole file instead of 206, and the body
  // bound then cuts it short.
  if (firstByteOnly) curl_easy_setopt(curl, CURLOPT_RANGE, "0-0");
  if (abandoned) {
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &abandoned);
    // Progress calls are off by default; without this onProgress would not be asked.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  answer.status = status;
  // An error status counts as reached: a complete 404 answer leaves error empty, so callers have
  // to look at status too.
  answer.reached = status != 0;
  if (code == CURLE_FILESIZE_EXCEEDED) answer.tooLarge = true;
  // A stop by onBody comes back as a write error, so tooLarge is looked at first and gets its own
  // text.
  if (code != CURLE_OK && !answer.tooLarge) answer.error = curl_easy_strerror(code);
  if (answer.tooLarge) answer.error = "larger than " + std::to_string(maxBytes) + " bytes";
  curl_easy_cleanup(curl);
  return answer;
}

std::vector<std::string> urlAlternatives(std::string_view urlText) {
  std::vector<std::string> out = splitUrlAlternatives(urlText);
  for (std::string& url : out) {
    std::string encoded;
    static const char kHex[] = "0123456789ABCDEF";
    // Unsigned, so that the shift gives a table index from 0 to 15: byte 0xE9 becomes %E9. A '%'
    // is kept, and escapes already in the URL are not encoded twice.
    for (unsigned char c : url) {
      if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>') {
        encoded += '%';
        encoded += kHex[c >> 4];
        encoded += kHex[c & 15];
      } else {
        encoded += static_cast<char>(c);
      }
    }
    url = std::move(encoded);
  }
  return out;
}

}  // namespace localengine
