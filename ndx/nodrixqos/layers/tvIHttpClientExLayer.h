// The public interface of the HTTP client layer (nwCHttpClientExLayer): one
// HTTP or HTTPS request per connection.
//
// Typical use, under the library lock on the worker thread: create a connection
// context, Open it, AddLayer(CID_nwCHttpClientExLayer, at the front), take this
// interface with GetTopLayer, then SetEventListener, OpenUrl, SetRequestHeader
// (Range, ...), SendGet; react to the listener's events. Results are ST_NW_OK or
// ST_NW_FAIL.
#pragma once

#include <cstdint>

#include "ndx/nodrixqos/core/tvCString.h"
#include "ndx/nodrixqos/core/tvIUnknown.h"

class nwIHttpClientExEventListener;

class tvIHttpClientExLayer : public tvIUnknown {
 public:
  // The Content-Length of a response that sent none (or one that is not a
  // decimal number): the body's end is then only seen as the connection closing.
  static constexpr int64_t kNoContentLength = -1;

  // slot 4: the listener (not owned; null detaches) and the context value passed
  // back with every event.
  virtual tvStatus SetEventListener(nwIHttpClientExEventListener* listener, int32_t context) = 0;
  // slot 5: parses an http:// or https:// URL, resolves the host through the
  // host address cache, adds the TLS layer below for https, sets the Host header
  // and starts the connection. Fails (nothing connected) for a missing URL, an
  // unknown scheme, an empty host part, a bad port or a host without address.
  virtual tvStatus OpenUrl(const char* url) = 0;
  // slot 6, 7: a request header / query parameter; fails for a missing or empty
  // name or value. A same-named earlier value is replaced.
  virtual tvStatus SetRequestHeader(const char* name, const char* value) = 0;
  virtual tvStatus SetQueryParameter(const char* name, const char* value) = 0;
  // slot 8: the response's status code (0 before the head or without digits).
  virtual tvStatus GetStatusCode(int32_t* code) = 0;
  // slot 9: the response's Content-Length: 0 before the head, kNoContentLength
  // when the head carries none.
  virtual tvStatus GetContentLength(int64_t* length) = 0;
  // slot 10: the percent-decoded value of the first response header whose name
  // begins with name (ASCII case folded; "Location:" with or without its colon).
  // Fails for an empty name or when none matches.
  virtual tvStatus GetResponseHeader(const char* name, tvCString& value) = 0;
  // slot 11: the response head as received (up to a zero byte); fails before the
  // head has been read.
  virtual tvStatus GetRawResponseHeader(tvCString& head) = 0;
  // slot 12: sends the GET request (once; a second call sends nothing).
  virtual tvStatus SendGet() = 0;
  // slot 13: sends the head of a multipart POST of size body bytes and the part
  // header; the body follows with SendBody, the trailer is sent by the layer.
  virtual tvStatus SendPost(int64_t size) = 0;
  // slot 14: sends body bytes of an upload; fails for missing data.
  virtual tvStatus SendBody(const uint8_t* data, int32_t length) = 0;
  // slot 15: why the exchange failed, for the owner's failure handling (the
  // listener events say only which way it ended): a kQoSFailure... reason of
  // tvIQoSContext.h and one line of text, such as "connection refused",
  // "host not found: h.test", "certificate problem: self-signed certificate" or
  // "bad response: unsupported transfer coding chunked". Fails while none is
  // recorded, and for a layer without a connection.
  virtual tvStatus GetFailureReason(int32_t* reason, tvCString& text) = 0;
};
