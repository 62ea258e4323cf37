// What the content-length checker tells the job manager when the size check of the
// host's URLs ends. Called on the worker thread under the library lock; the
// listener is not owned by the checker. Slots in order.
#pragma once

#include <cstdint>

class IContentLengthCheckerEventListener {
 public:
  // slot 1: every URL answered; total is the sum of their lengths (LIB_EVENT_SIZE_CHECK_DONE).
  virtual void OnCheckFinished(int64_t total) = 0;
  // slot 2: a URL could not be checked; text names it
  // (LIB_EVENT_SIZE_CHECK_FAILED).
  virtual void OnCheckFailed(const char* text) = 0;
  // slot 3: a URL's host could not be reached (LIB_EVENT_SIZE_CHECK_FAILED).
  virtual void OnCheckFailed() = 0;
  // slot 4
  virtual ~IContentLengthCheckerEventListener() = default;
};
