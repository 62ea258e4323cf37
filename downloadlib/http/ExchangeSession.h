// What the two in-memory GET sessions share, the engine update files'
// CDownloadSession and the host list's CDataDownloadSession: one HttpExchange at
// a time, with a connect time-out and idle limit of 4 seconds, and the turning of
// the connection's failures into one failure code each.
//
//     connection event          code                    address marked bad
//     OnHttpClosed              kFailedClosed           yes (the list download)
//     OnHttpConnectTimeout      kFailedConnectTimeout   no
//     OnHttpRecvTimeout         kFailedRecvTimeout      no (ignored until connected)
//     OnHttpHostUnreach         kFailedUnreachable      no
//
// Worker thread, or an entry point holding the library lock.
#pragma once

#include <cstdint>
#include <string>

#include "downloadlib/http/HttpExchange.h"
#include "ndx/nodrixqos/layers/nwIHttpClientExEventListener.h"

// Why an exchange of an in-memory session failed, as its listener hears it.
enum SessionFailure : int {
  kFailedConnectTimeout = 3,  // the connect did not finish in time
  kFailedUnusable = 4,        // a response the session cannot use
  kFailedRecvTimeout = 5,     // nothing arrived within the idle limit after the connect
  kFailedClosed = 6,          // the connection closed before the body's end
  kFailedUnreachable = 7,     // the host cannot be reached, or the URL cannot be opened
};

class ExchangeSession : public nwIHttpClientExEventListener {
 public:
  static constexpr int32_t kConnectTimeoutSeconds = 4;
  static constexpr int32_t kIdleLimitSeconds = 4;

  // nwIHttpClientExEventListener: the connection's own events.
  void OnHttpConnected(int32_t context) final;
  void OnHttpClosed(int32_t context) final;
  void OnHttpConnectTimeout(int32_t context) final;
  void OnHttpRecvTimeout(int32_t context) final;
  void OnHttpHostUnreach(int32_t context) final;

 protected:
  ExchangeSession() = default;
  ~ExchangeSession() = default;

  ExchangeSession(const ExchangeSession&) = delete;
  ExchangeSession& operator=(const ExchangeSession&) = delete;

  // Opens an exchange to url; a URL that cannot be opened fails with
  // kFailedUnreachable at once, from inside this call.
  void OpenExchange(const std::string& url);
  // The exchange's connection is established.
  virtual void OnConnected() = 0;
  // Ends the exchange, marking the peer's address bad when asked, and reports
  // code; the call to the listener comes last.
  virtual void Fail(int code, bool markAddressBad) = 0;

  HttpExchange exchange_;

 private:
  bool connected_ = false;
};
