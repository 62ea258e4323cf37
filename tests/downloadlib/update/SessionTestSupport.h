// Helpers for the tests of the HTTP sessions: a resolver that needs no DNS, the
// worker loop a session lives on, scripted HTTP peers on loopback, a peer whose
// connects never complete, and the site the sessions fetch from nginx.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "downloadlib/http/ExchangeSession.h"
#include "ndx/nodrixqos/platform/cpHostAddressCache.h"
#include "sys/Socket.h"
#include "tests/downloadlib/LibTestSupport.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/NetLoop.h"
#include "tests/support/Nginx.h"
#include "tests/support/PatternBytes.h"
#include "tests/support/Wait.h"

namespace sessiontest {

using namespace std::chrono_literals;

// A session's failure report as the test listeners log it.
inline std::string failed(SessionFailure code) { return "failed " + std::to_string(code); }

// IPv4 literals resolve to themselves; any other name (such as
// "no-such-host.invalid") has no address.
inline bool literalResolver(const std::string& host, std::vector<uint32_t>& out) {
  uint32_t address = 0;
  if (!sys::parseIPv4(host, &address)) return false;
  out.push_back(address);
  return true;
}

// A worker loop with a manual clock for the session under test, names resolved
// by literalResolver and the engine folder (and so the service log) a temporary
// one. The fixture makes its session in makeOnLoop() and drops it in
// dropOnLoop(), both on the loop with the resolver in place.
class SessionLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    libtest::useTemporaryEngineFolder();
    loop_.run([this] {
      cpResetHostAddressCache();
      cpSetHostResolverForTesting(&literalResolver);
      makeOnLoop();
    });
  }
  void TearDown() override {
    loop_.run([this] {
      dropOnLoop();
      cpSetHostResolverForTesting(nullptr);
      cpResetHostAddressCache();
    });
  }
  virtual void makeOnLoop() = 0;
  virtual void dropOnLoop() = 0;

  testsupport::NetLoop loop_{testsupport::NetLoop::Clock::Manual};
};

inline std::string baseUrl(const testsupport::LoopbackListener& l) {
  return "http://127.0.0.1:" + std::to_string(l.address().port);
}

// Reads one request head (up to its empty line) from the peer; empty when none
// comes within the bound.
inline std::string readRequestHead(testsupport::PeerSocket& peer, std::chrono::milliseconds bound = 10s) {
  std::string head;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (head.find("\r\n\r\n") == std::string::npos) {
    std::string byte = peer.receive(1, std::chrono::duration_cast<std::chrono::milliseconds>(
                                           deadline - std::chrono::steady_clock::now()));
    if (byte.empty()) return {};
    head += byte;
  }
  return head;
}

// The target of a request head ("GET /a HTTP/1.1" gives "/a").
inline std::string requestTarget(const std::string& head) {
  const size_t first = head.find(' ');
  const size_t second = head.find(' ', first + 1);
  if (first == std::string::npos || second == std::string::npos) return {};
  return head.substr(first + 1, second - first - 1);
}

// A response head with the status line and the given header lines.
inline std::string responseHead(const std::string& status, const std::vector<std::string>& headers) {
  std::string out = "HTTP/1.1 " + status + "\r\n";
  for (const std::string& h : headers) out += h + "\r\n";
  return out + "\r\n";
}

// A whole 200 response with a Content-Length.
inline std::string okResponse(const std::string& body) {
  return responseHead("200 OK", {"Content-Length: " + std::to_string(body.size())}) + body;
}

// A loopback listener whose one-entry accept queue is taken by a connection
// nobody accepts: further connects stay pending until their client gives up.
class PendingConnectPeer {
 public:
  PendingConnectPeer() : listener_(0) {
    filler_ = sys::socketOpen(sys::SocketKind::Stream);
    EXPECT_EQ(sys::socketConnect(filler_, listener_.address()), 0);
  }
  ~PendingConnectPeer() { sys::socketClose(filler_); }
  PendingConnectPeer(const PendingConnectPeer&) = delete;
  PendingConnectPeer& operator=(const PendingConnectPeer&) = delete;

  std::string url(const std::string& path) const { return baseUrl(listener_) + path; }

 private:
  testsupport::LoopbackListener listener_;
  sys::SocketHandle filler_ = sys::kInvalidSocket;
};

using testsupport::patternBytes;

// The site the session tests fetch from nginx:
//   /list.txt        150 000 pattern bytes      /sub/list.txt  "sub list\n"
//   /small.bin       1234 pattern bytes         /plain.txt     "hello list\n"
//   /moved-abs       302 to the absolute URL of /list.txt
//   /moved-rel       302 to "/list.txt"
//   /sub/moved-dots  303 to "../sub/./list.txt" (that is /sub/list.txt)
//   /moved-301, /moved-307, /moved-308   301, 307 and 308 to "/list.txt"
//   /loop            302 to itself
//   /chunked.txt     /plain.txt sent chunked, without a Content-Length
inline void serveSessionSite(testsupport::Nginx& nginx) {
  nginx.addFile("list.txt", patternBytes(150000));
  nginx.addFile("small.bin", patternBytes(1234));
  nginx.addFile("sub/list.txt", "sub list\n");
  nginx.addFile("plain.txt", "hello list\n");
  nginx.addServerDirectives(
      "location = /moved-abs { return 302 http://127.0.0.1:$server_port/list.txt; }\n"
      "location = /moved-rel { return 302 /list.txt; }\n"
      "location = /sub/moved-dots { return 303 \"../sub/./list.txt\"; }\n"
      "location = /moved-301 { return 301 /list.txt; }\n"
      "location = /moved-307 { return 307 /list.txt; }\n"
      "location = /moved-308 { return 308 /list.txt; }\n"
      "location = /loop { return 302 /loop; }\n"
      "location = /chunked.txt { sub_filter_types text/plain; sub_filter 'hello' 'HELLO'; alias " +
      nginx.root() + "/plain.txt; }");
}

// How many requests for target the access log shows once it shows at least
// expected (nginx writes a line after its answer has gone out), or after a bound.
inline int requestsFor(const testsupport::Nginx& nginx, const std::string& target, int expected) {
  const std::string needle = "\"GET " + target + " HTTP/1.1\"";
  int count = 0;
  testsupport::waitFor(
      [&] {
        const std::string log = nginx.accessLog();
        count = 0;
        for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++count;
        return count >= expected;
      },
      10s);
  return count;
}

}  // namespace sessiontest
