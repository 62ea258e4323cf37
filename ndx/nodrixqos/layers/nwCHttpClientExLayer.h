// The HTTP client layer: the top layer of every HTTP or HTTPS exchange, one
// request per instance.
//
// OpenUrl parses the URL, resolves the host through the host address cache,
// adds the TLS layer at the bottom for https, and connects. The request is
// collected (headers, query parameters) until the first send, then written by a
// request header builder and sent down the stack. Received bytes go to the raw
// handler: the response head is found (it must end within kMaxHeadBytes, else
// the connection closes), parsed and announced with OnHttpHead; body bytes go to
// the listener straight from the receive buffer, undecoded, up to the
// Content-Length, whose end raises OnHttpComplete once. A response without a
// Content-Length (one that ends by closing) reports kNoContentLength and never
// completes: its end is the connection closing. Interim answers (1xx other than
// 101) are read and dropped. A head that names a transfer coding other than
// identity closes the connection without OnHttpHead: no coding is interpreted,
// so such a body could only be handed on with its framing in it.
//
// The head has kHeadDeadlineSeconds from the moment the whole request is out on
// a connected socket (a TLS handshake falls inside it; an upload is out with its
// trailer). The idle limit restarts with every byte, so it alone never ends a
// head that trickles in. When the deadline passes the listener hears
// OnHttpRecvTimeout and the connection closes. The body has no deadline: while
// it moves it is left alone.
//
// Connection events reach the listener; after OnHttpClosed it is detached.
// GetFailureReason tells the owner why an exchange failed.
// Created by the connection's AddLayer (CID_nwCHttpClientExLayer). Worker thread,
// under the library lock; no lock of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ndx/nodrixqos/core/tvSmartPtr.h"
#include "ndx/nodrixqos/layers/nwCHttpRequestHeaderBuilder.h"
#include "ndx/nodrixqos/layers/nwCLayerObject.h"
#include "ndx/nodrixqos/layers/nwIHttpClientExEventListener.h"
#include "ndx/nodrixqos/layers/tvIHttpClientExLayer.h"

class cpCTimer;

class nwCHttpClientExLayer : public nwCLayerObject<tvIHttpClientExLayer> {
 public:
  // A response head (up to and including its empty line) longer than this
  // closes the connection instead of being buffered without end.
  static constexpr int32_t kMaxHeadBytes = 64 * 1024;
  // How long the response head may take, from the request on a connected socket.
  static constexpr int32_t kHeadDeadlineSeconds = 30;
  static constexpr uint32_t kHeadTimerTag = 0x1000004;

  nwCHttpClientExLayer();
  ~nwCHttpClientExLayer() override;

  // tvIHttpClientExLayer
  tvStatus SetEventListener(nwIHttpClientExEventListener* listener, int32_t context) override;
  tvStatus OpenUrl(const char* url) override;
  tvStatus SetRequestHeader(const char* name, const char* value) override;
  tvStatus SetQueryParameter(const char* name, const char* value) override;
  tvStatus GetStatusCode(int32_t* code) override;
  tvStatus GetContentLength(int64_t* length) override;
  tvStatus GetResponseHeader(const char* name, tvCString& value) override;
  tvStatus GetRawResponseHeader(tvCString& head) override;
  tvStatus SendGet() override;
  tvStatus SendPost(int64_t size) override;
  tvStatus SendBody(const uint8_t* data, int32_t length) override;
  tvStatus GetFailureReason(int32_t* reason, tvCString& text) override;

  // Layer slots: each raises its listener event and returns true.
  // slot 8: OnHttpConnected; the head deadline starts once the request is out.
  bool OnConnected() override;
  // slot 9: OnHttpHostUnreach.
  bool OnConnectFailed() override;
  // slot 20: OnHttpClosed, then the listener is detached (and the head deadline
  // stopped).
  void OnClosedHook() override;
  // slot 21: OnHttpConnectTimeout.
  bool OnConnectTimeout() override;
  // slot 22: the upload step: the trailer once the whole body went out,
  // OnHttpSendDrained while it has not.
  bool OnSendQueueEmpty() override;
  // slot 23: OnHttpRecvTimeout.
  bool OnIdleTimeout() override;
  // slot 25: the raw handler that reads the response.
  bool RegisterHandlers() override;

  // Inspection, for tests.
  const tvCString& RequestPath() const { return requestPath_; }
  uint64_t BodyBytesReceived() const { return bodyReceived_; }
  bool HeadComplete() const { return headComplete_; }
  bool HeadDeadlineRunning() const { return static_cast<bool>(headTimer_); }

 private:
  struct Pair {
    tvCString name;
    tvCString value;
  };
  struct ResponseEntry {
    std::string name;
    std::string value;
  };

  static int32_t OnBytes(const uint8_t* data, int32_t length, void* self);
  static void OnHeadDeadline(void* self);
  int32_t Receive(const uint8_t* data, int32_t length);
  int32_t ReceiveHead(const uint8_t* data, int32_t length);
  void ParseHead(const uint8_t* data, size_t length);
  // Forgets a parsed head (an interim one, or one that is refused).
  void ClearHead();
  // Records why the exchange failed on the connection (the first reason stays).
  void Fail(int32_t reason, const std::string& text);
  // Starts the head deadline once the request is out and the socket connected.
  void StartHeadDeadline();
  void StopHeadDeadline();
  const ResponseEntry* FindResponseHeader(const char* name) const;

  // Before the first send the pair joins (or replaces one in) the pending list;
  // afterwards it goes to the builder.
  void SetPendingHeader(const char* name, const char* value);
  // Creates the builder of the type on the first send and sends its request.
  void SendRequest(int32_t type);

  nwIHttpClientExEventListener* listener_ = nullptr;
  int32_t listenerContext_ = 0;

  std::vector<Pair> pendingHeaders_;
  std::vector<Pair> pendingQuery_;
  std::unique_ptr<nwCHttpRequestHeaderBuilder> builder_;
  bool connected_ = false;
  // The whole request is on its way (for an upload: the trailer too).
  bool requestSent_ = false;
  tvSmartPtr<cpCTimer> headTimer_;

  std::vector<ResponseEntry> response_;
  std::string rawHead_;
  bool headComplete_ = false;
  // Where the search for the head's end goes on: bytes before it were searched.
  int32_t headScanFrom_ = 0;
  int32_t statusCode_ = 0;
  int64_t contentLength_ = 0;
  bool completed_ = false;

  tvCString requestPath_;
  uint64_t bodyReceived_ = 0;
  uint64_t uploadSent_ = 0;
  int64_t uploadSize_ = 0;
  bool trailerSent_ = false;
};
