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
// Content-Length (chunked, or one that ends by closing) reports
// kNoContentLength and never completes: its end is the connection closing.
//
// Connection events reach the listener; after OnHttpClosed it is detached.
// Created by the connection's AddLayer (CID_nwCHttpClientExLayer). Worker thread,
// under the library lock; no lock of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ndx/nodrixqos/layers/nwCHttpRequestHeaderBuilder.h"
#include "ndx/nodrixqos/layers/nwCLayerObject.h"
#include "ndx/nodrixqos/layers/nwIHttpClientExEventListener.h"
#include "ndx/nodrixqos/layers/tvIHttpClientExLayer.h"

class nwCHttpClientExLayer : public nwCLayerObject<tvIHttpClientExLayer> {
 public:
  // A response head (up to and including its empty line) longer than this
  // closes the connection instead of being buffered without end.
  static constexpr int32_t kMaxHeadBytes = 64 * 1024;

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

  // Layer slots: each raises its listener event and returns true.
  // slot 8: OnHttpConnected.
  bool OnConnected() override;
  // slot 9: OnHttpHostUnreach.
  bool OnConnectFailed() override;
  // slot 20: OnHttpClosed, then the listener is detached.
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
  int32_t Receive(const uint8_t* data, int32_t length);
  int32_t ReceiveHead(const uint8_t* data, int32_t length);
  void ParseHead(const uint8_t* data, size_t length);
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
