// Building and tearing down one HTTP GET exchange, shared by the download
// sessions and the content-length check sessions.
//
// An exchange is a connection context with the HTTP client layer on top,
// unmetered, reporting connect failures and idle time-outs, that the session
// listens to. It lives in the session's smart pointer until TearDown hands it to
// the deferred-release collector: the session usually ends an exchange from
// inside one of its own events.
//
// Worker thread (or an entry point holding the library lock); both functions take
// the library lock again around the stack, which is recursive.
#pragma once

#include <cstdint>
#include <mutex>

#include "ndx/nodrixqos/core/tvSmartPtr.h"
#include "ndx/nodrixqos/layers/nwIHttpClientExEventListener.h"
#include "ndx/nodrixqos/layers/tvIHttpClientExLayer.h"
#include "ndx/nodrixqos/platform/cpCMutex.h"
#include "ndx/nodrixqos/platform/tvIQoSContext.h"

namespace httpexchange {

struct Settings {
  // Seconds; 0 keeps the connection's default.
  int32_t connectTimeoutSeconds = 0;
  int32_t idleLimitSeconds = 0;
};

// Holds the library lock, reached through the socket manager that shares it;
// holds nothing when there is no socket manager.
std::unique_lock<cpCMutex> LockLibrary();

// Builds a new exchange in connection (which must be empty), with listener on the
// HTTP layer (context value 0), opens url and sends the GET. False when the
// exchange could not be built or the URL could not be opened (unparsable, or a
// host without address); the exchange is then torn down already and no event
// will come.
bool Open(tvSmartPtr<tvIQoSContext>& connection, const Settings& settings, nwIHttpClientExEventListener* listener,
          const char* url);

// The HTTP layer of an exchange, or null (uncounted).
tvIHttpClientExLayer* Layer(const tvSmartPtr<tvIQoSContext>& connection);

// Ends the exchange: optionally marks the peer's address bad in the host address
// cache, detaches the listener, closes the connection and hands it to deferred
// release, leaving connection empty. Nothing when it is empty.
void TearDown(tvSmartPtr<tvIQoSContext>& connection, bool markAddressBad);

}  // namespace httpexchange
