// What a content-length check session tells its checker about its URL.
//
// Called on the worker thread (or inside an entry point) under the library lock,
// from inside the session's own calls; the checker may drop the session there,
// which keeps itself alive until the call returns. Slots in order.
#pragma once

#include <cstdint>

class IContentLengthCheckSessionEventListener {
 public:
  // slot 1: the URL answered 200 with contentLength bytes.
  virtual void OnSessionSucceeded(int index, int64_t contentLength) = 0;
  // slot 2: every attempt for the URL failed; url names it.
  virtual void OnSessionFailed(int index, const char* url) = 0;
  // slot 3: the URL's host could not be reached.
  virtual void OnSessionUnreachable(int index) = 0;
  // slot 4
  virtual ~IContentLengthCheckSessionEventListener() = default;
};
