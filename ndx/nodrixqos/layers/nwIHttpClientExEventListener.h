// What the HTTP client layer tells the owner of an exchange.
//
// Implemented by the session that owns the connection; the layer never owns it.
// Every call carries the context value given to SetEventListener first. Calls
// come on the worker thread, under the library lock, from inside the
// connection's own call chain: a listener that finishes with the connection
// there detaches (SetEventListener(nullptr, 0)), closes it and hands its
// reference to the deferred-release collector, never releasing it on the spot.
#pragma once

#include <cstdint>

class nwIHttpClientExEventListener {
 public:
  // slot 0: the TCP connection is established (for https: before the handshake;
  // the request waits in the TLS layer until it ends).
  virtual void OnHttpConnected(int32_t) {}
  // slot 1: the response head has been read and parsed.
  virtual void OnHttpHead(int32_t) {}
  // slot 2: body bytes arrived; returns how many it consumed (the rest is
  // offered again with the next bytes).
  virtual int32_t OnHttpData(int32_t, const uint8_t*, int32_t length) { return length; }
  // slot 3: the body has reached the Content-Length.
  virtual void OnHttpComplete(int32_t) {}
  // slot 4: the send queue ran empty during an upload that is not finished.
  virtual void OnHttpSendDrained(int32_t) {}
  // slot 5: the connection closed; the layer detaches the listener after it.
  virtual void OnHttpClosed(int32_t) {}
  // slot 6: the connect timed out or was refused.
  virtual void OnHttpConnectTimeout(int32_t) {}
  // slot 7: nothing was received within the idle limit.
  virtual void OnHttpRecvTimeout(int32_t) {}
  // slot 8: the host was unreachable.
  virtual void OnHttpHostUnreach(int32_t) {}

 protected:
  ~nwIHttpClientExEventListener() = default;
};
