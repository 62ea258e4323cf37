// One HTTP GET exchange, the only way the library's download sessions open and
// end one: the data and content-length check sessions, the engine update files
// and the direct route's sessions.
//
// An exchange is a connection context with the HTTP client layer on top,
// reporting connect failures and idle time-outs, whose layer talks straight to
// the session that owns the exchange. It is unmetered unless Settings::metering
// says otherwise. Ending it (End, or the destructor) detaches the session, closes
// the connection and hands it to the deferred-release collector: a session
// usually ends an exchange from inside one of its own events, where the
// connection's code is still on the stack.
//
//     session ── owns ──> HttpExchange ── holds ──> connection context
//        ^                                            └─ HTTP client layer
//        └──────────── events (nwIHttpClientExEventListener) ──┘
//
// Worker thread, or an entry point holding the library lock; the exchange takes
// the library lock again around the stack, which is recursive.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ndx/nodrixqos/core/tvSmartPtr.h"
#include "ndx/nodrixqos/layers/nwIHttpClientExEventListener.h"
#include "ndx/nodrixqos/layers/tvIHttpClientExLayer.h"
#include "ndx/nodrixqos/platform/cpCMutex.h"
#include "ndx/nodrixqos/platform/cpCQoSContextAction.h"
#include "ndx/nodrixqos/platform/tvIQoSContext.h"

class ReceiveBudget;

namespace httpexchange {

// Holds the library lock, reached through the socket manager that shares it;
// holds nothing when there is no socket manager. Recursive, so it is harmless
// where the caller holds the lock already.
std::unique_lock<cpCMutex> LockLibrary();

// Hands a connection's reference to the deferred-release collector, or simply
// drops it once the collector is gone (the library is ending: nothing of the
// connection runs any more).
void DeferRelease(tvSmartPtr<> object);

}  // namespace httpexchange

class HttpExchange {
 public:
  // The status of a whole answer.
  static constexpr int32_t kStatusOk = 200;

  // A receive-limited exchange: the I/O action it switches to once its layers
  // are in place, its receive limit, and the session-wide budget whose rest of
  // the current second the new connection may use at once.
  struct Metering {
    int32_t action = 0;
    uint32_t receiveLimit = 0;  // bytes per second
    const ReceiveBudget* budget = nullptr;
  };

  struct Settings {
    // Seconds; 0 keeps the connection's default.
    int32_t connectTimeoutSeconds = 0;
    int32_t idleLimitSeconds = 0;
    // The I/O action the connection opens with.
    int32_t action = kQoSActionHigh;
    std::optional<Metering> metering;
    // Request headers beside Host, set after the URL (Range, ...).
    std::vector<std::pair<std::string, std::string>> requestHeaders;
  };

  // What a response head says that the sessions act on. location is the raw
  // value, UTF-8 as the server sent it; empty without one.
  struct Head {
    int32_t status = 0;
    int64_t contentLength = 0;
    std::string location;
  };

  HttpExchange() = default;
  // Ends a running exchange.
  ~HttpExchange();

  HttpExchange(const HttpExchange&) = delete;
  HttpExchange& operator=(const HttpExchange&) = delete;

  // Builds a new exchange (ending the one before, if any), with listener on the
  // HTTP layer (context value 0), opens url, sets the request headers and sends
  // the GET. False when the exchange could not be built or the URL could not be
  // opened (unparsable, or a host without address); it is then ended already and
  // no event will come.
  bool Open(const Settings& settings, nwIHttpClientExEventListener* listener, const std::string& url);

  bool Running() const { return static_cast<bool>(connection_); }
  // A new receive limit (bytes per second) for the running metered exchange,
  // from the socket manager's next slice on; nothing without an exchange.
  void SetReceiveLimit(uint32_t bytesPerSecond);
  explicit operator bool() const { return Running(); }

  // The HTTP layer, or null when no exchange runs (uncounted).
  tvIHttpClientExLayer* Layer() const;
  // The response head; zeros and empty texts when no exchange runs.
  Head ReadHead() const;
  // The value of a response header, or nothing.
  std::optional<std::string> ResponseHeader(const char* name) const;

  // Why the exchange failed, in one line ("connection refused", "certificate
  // problem: ...", "host not found: h.test"): the connection's recorded reason
  // while it runs, else why the last Open failed; empty when nothing is known
  // (a connection its owner closed itself records nothing).
  std::string FailureReason() const;

  // Reads the head and ends the exchange: a size check asks only for the head.
  Head EndAfterHead();
  // Closes the connection with the listener still attached, so the close comes
  // back as OnHttpClosed like a lost connection.
  void Abandon();
  // Ends the exchange: optionally marks the peer's address bad in the host
  // address cache, detaches the listener, closes the connection and hands it to
  // deferred release. Nothing when none runs.
  void End(bool markAddressBad = false);

 private:
  tvSmartPtr<tvIQoSContext> connection_;
  std::string openFailure_;
};
