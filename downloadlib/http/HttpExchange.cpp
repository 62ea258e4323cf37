/*
 * Runs one HTTP GET on a connection context: Open creates the context, builds the HTTP layer on
 * it, attaches the listener, opens the URL and sends the request. connection_ is the state the
 * methods share, set while an exchange runs and emptied by End; the readers fetch the layer
 * through it on each call. What the response or a failure has to say must therefore be read before
 * End. Open, SetReceiveLimit, EndAfterHead and End take the library lock themselves, while Abandon
 * and the plain readers leave it to the caller.
 */
#include "downloadlib/http/HttpExchange.h"

#include "downloadlib/http/ReceiveBudget.h"
#include "ndx/nodrixqos/core/tvCGarbageCollector.h"
#include "ndx/nodrixqos/core/tvCString.h"
#include "ndx/nodrixqos/platform/cpCQoS.h"

namespace httpexchange {

std::unique_lock<cpCMutex> LockLibrary() {
  cpCQoS* manager = cpCQoS::Instance();
  if (!manager || !manager->Lock()) return {};
  return std::unique_lock<cpCMutex>(*manager->Lock());
}

void DeferRelease(tvSmartPtr<> object) {
  if (tvCGarbageCollector* collector = tvCGarbageCollector::Existing()) collector->Defer(std::move(object));
}

}  // namespace httpexchange

namespace {

// Report a failed or timed-out connect and an idle connection.
constexpr uint32_t kEventMask = kQoSEventConnectFailed | kQoSEventIdleTimeout;

// The connection's options and, for a metered exchange, its action and limits;
// false when the HTTP layer could not be added.
bool build(tvIQoSContext* connection, const HttpExchange::Settings& settings) {
  // A false from here or from AddLayer leaves a half-built connection behind, which Open then
  // discards through End.
  if (tvFailed(connection->Open(settings.action, kEventMask, nullptr))) return false;
  if (settings.connectTimeoutSeconds > 0) {
    connection->SetOption(kQoSOptionConnectTimeout, &settings.connectTimeoutSeconds);
  }
  if (settings.idleLimitSeconds > 0) connection->SetOption(kQoSOptionIdleLimit, &settings.idleLimitSeconds);
  if (tvFailed(connection->AddLayer(CID_nwCHttpClientExLayer, false))) return false;
  if (const auto& metering = settings.metering) {
    connection->SetAction(metering->action);
    connection->SetActionLimit(0, &metering->receiveLimit);
    // Asked at build time, so the figure covers only the slice running now; without a shared
    // budget it is 0.
    const uint32_t left = metering->budget ? metering->budget->Left(metering->receiveLimit) : 0;
    connection->SetActionLimit(kQoSLimitReceiveBudget, &left);
  }
  return true;
}

}  // namespace

HttpExchange::~HttpExchange() { End(); }

bool HttpExchange::Open(const Settings& settings, nwIHttpClientExEventListener* listener, const std::string& url) {
  auto guard = httpexchange::LockLibrary();
  End();
  // Set before anything can fail: the early returns below leave connection_ empty, and
  // FailureReason then answers with this text.
  openFailure_ = "no connection could be made";
  if (!connection_.CreateInstance(CID_cpCQoSContext)) return false;
  tvIHttpClientExLayer* http = build(connection_.get(), settings) ? Layer() : nullptr;
  if (!http) {
    End();
    return false;
  }
  http->SetEventListener(listener, 0);
  if (tvFailed(http->OpenUrl(url.c_str()))) {
    // The layer says why (host not found, bad URL) before the connection goes.
    if (std::string why = FailureReason(); !why.empty()) openFailure_ = std::move(why);
    End();
    return false;
  }
  // Cleared so that FailureReason gives nothing, rather than the placeholder above, once this
  // opened exchange has ended.
  openFailure_.clear();
  for (const auto& [name, value] : settings.requestHeaders) http->SetRequestHeader(name.c_str(), value.c_str());
  http->SendGet();
  return true;
}

void HttpExchange::SetReceiveLimit(uint32_t bytesPerSecond) {
  auto guard = httpexchange::LockLibrary();
  if (connection_) connection_->SetActionLimit(0, &bytesPerSecond);
}

tvIHttpClientExLayer* HttpExchange::Layer() const {
  if (!connection_) return nullptr;
  return dynamic_cast<tvIHttpClientExLayer*>(connection_->GetTopLayer());
}

HttpExchange::Head HttpExchange::ReadHead() const {
  Head head;
  tvIHttpClientExLayer* http = Layer();
  if (!http) return head;
  http->GetStatusCode(&head.status);
  http->GetContentLength(&head.contentLength);
  tvCString location;
  if (tvSucceeded(http->GetResponseHeader("Location:", location))) head.location = location.c_str();
  return head;
}

// A missing header gives nullopt and a present but empty one an empty string, a difference that
// ReadHead's location does not keep.
std::optional<std::string> HttpExchange::ResponseHeader(const char* name) const {
  tvIHttpClientExLayer* http = Layer();
  tvCString value;
  if (!http || tvFailed(http->GetResponseHeader(name, value))) return std::nullopt;
  return std::string(value.c_str());
}

std::string HttpExchange::FailureReason() const {
  tvIHttpClientExLayer* http = Layer();
  if (!http) return openFailure_;
  int32_t reason = kQoSFailureNone;
  tvCString text;
  // As long as a layer exists, openFailure_ is not consulted, even when this query fails.
  if (tvFailed(http->GetFailureReason(&reason, text))) return {};
  return text.c_str();
}

HttpExchange::Head HttpExchange::EndAfterHead() {
  auto guard = httpexchange::LockLibrary();
  Head head = ReadHead();
  End();
  return head;
}

void HttpExchange::Abandon() {
  // A copy: the close reports back into the session, which may end the exchange.
  tvSmartPtr<tvIQoSContext> connection = connection_;
  // If the listener does not end the exchange during this call, connection_ stays set and
  // Running() stays true.
  if (connection) connection->Close();
}

void HttpExchange::End(bool markAddressBad) {
  if (!connection_) return;
  auto guard = httpexchange::LockLibrary();
  // Taken out first: a close that reaches back into the owner finds no exchange.
  tvSmartPtr<tvIQoSContext> ending = std::move(connection_);
  if (markAddressBad) ending->MarkAddressBad();
  // Detached before Close, unlike in Abandon, so the close is not reported to a session that may
  // be in its own destructor.
  if (auto* http = dynamic_cast<tvIHttpClientExLayer*>(ending->GetTopLayer())) http->SetEventListener(nullptr, 0);
  ending->Close();
  httpexchange::DeferRelease(std::move(ending));
}
