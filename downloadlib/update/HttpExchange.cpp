/*
 * Assembles a connection context and an HTTP client layer into a running GET, and takes the pair
 * apart again. Once the context exists, any failure Open detects goes through TearDown, which
 * copes with a half-built stack. Both work under the lock from LockLibrary and find the HTTP layer
 * through Layer.
 */
#include "downloadlib/update/HttpExchange.h"

#include "ndx/nodrixqos/core/tvCGarbageCollector.h"
#include "ndx/nodrixqos/platform/cpCQoS.h"
#include "ndx/nodrixqos/platform/cpCQoSContextAction.h"

namespace httpexchange {
namespace {

// Report a failed or timed-out connect and an idle connection.
constexpr uint32_t kEventMask = kQoSEventConnectFailed | kQoSEventIdleTimeout;

}  // namespace

std::unique_lock<cpCMutex> LockLibrary() {
  cpCQoS* manager = cpCQoS::Instance();
  if (!manager || !manager->Lock()) return {};
  return std::unique_lock<cpCMutex>(*manager->Lock());
}

bool Open(tvSmartPtr<tvIQoSContext>& connection, const Settings& settings, nwIHttpClientExEventListener* listener,
          const char* url) {
  if (!connection.CreateInstance(CID_cpCQoSContext)) return false;
  auto guard = LockLibrary();
  tvIHttpClientExLayer* http = nullptr;
  if (tvSucceeded(connection->Open(kQoSActionHigh, kEventMask, nullptr))) {
    // Both limits go in before OpenUrl, so they are set when connecting starts; zero or a negative
    // value is not passed on.
    if (settings.connectTimeoutSeconds > 0) connection->SetOption(kQoSOptionConnectTimeout, &settings.connectTimeoutSeconds);
    if (settings.idleLimitSeconds > 0) connection->SetOption(kQoSOptionIdleLimit, &settings.idleLimitSeconds);
    if (tvSucceeded(connection->AddLayer(CID_nwCHttpClientExLayer, false))) http = Layer(connection);
  }
  if (!http) {
    TearDown(connection, false);
    return false;
  }
  // Attached before OpenUrl, so an event raised while the URL is being opened already has a
  // receiver.
  http->SetEventListener(listener, 0);
  if (tvFailed(http->OpenUrl(url))) {
    TearDown(connection, false);
    return false;
  }
  http->SendGet();
  return true;
}

tvIHttpClientExLayer* Layer(const tvSmartPtr<tvIQoSContext>& connection) {
  if (!connection) return nullptr;
  // The cast also gives null when the top layer is of another type.
  return dynamic_cast<tvIHttpClientExLayer*>(connection->GetTopLayer());
}

void TearDown(tvSmartPtr<tvIQoSContext>& connection, bool markAddressBad) {
  if (!connection) return;
  auto guard = LockLibrary();
  // Taken out first: a close that reaches back into the owner finds no exchange.
  tvSmartPtr<tvIQoSContext> ending = std::move(connection);
  if (markAddressBad) ending->MarkAddressBad();
  // Detached before Close, so closing reports nothing to the session.
  if (tvIHttpClientExLayer* http = Layer(ending)) http->SetEventListener(nullptr, 0);
  ending->Close();
  Defer(ending);
}

}  // namespace httpexchange
