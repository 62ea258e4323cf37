#include "downloadlib/http/ExchangeSession.h"

void ExchangeSession::OpenExchange(const std::string& url) {
  connected_ = false;
  HttpExchange::Settings settings;
  settings.connectTimeoutSeconds = kConnectTimeoutSeconds;
  settings.idleLimitSeconds = kIdleLimitSeconds;
  if (!exchange_.Open(settings, this, url)) Fail(kFailedUnreachable, false);
}

void ExchangeSession::OnHttpConnected(int32_t) {
  connected_ = true;
  OnConnected();
}

// Every close that still reaches the session comes before the body's end: a
// finished or failed exchange has detached from its connection.
void ExchangeSession::OnHttpClosed(int32_t) { Fail(kFailedClosed, true); }

void ExchangeSession::OnHttpConnectTimeout(int32_t) { Fail(kFailedConnectTimeout, false); }

void ExchangeSession::OnHttpRecvTimeout(int32_t) {
  // The connection counts idle seconds from its creation, so the idle limit can
  // run out while the connect is still pending; the connect timer decides that.
  if (!connected_) return;
  Fail(kFailedRecvTimeout, false);
}

void ExchangeSession::OnHttpHostUnreach(int32_t) { Fail(kFailedUnreachable, false); }
