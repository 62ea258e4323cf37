// What the in-memory data session tells the job manager about the download of the
// host's list. Called on the worker thread under the library lock; the listener is
// not owned by the session. Slots in order.
#pragma once

#include <cstdint>

class IDataDownloadSessionEventListener {
 public:
  // slot 1: the whole body is in memory (LIB_EVENT_DATA_DONE).
  virtual void OnDataDownloadFinished(const char* data, int64_t size) = 0;
  // slot 2: the download failed; reason is a SessionFailure (http/ExchangeSession.h)
  // (LIB_EVENT_DATA_FAILED).
  virtual void OnDataDownloadFailed(int reason) = 0;
  // slot 3: once per second while the download runs (LIB_EVENT_DATA_TICK).
  virtual void OnDataDownloadTick() = 0;

 protected:
  ~IDataDownloadSessionEventListener() = default;
};
