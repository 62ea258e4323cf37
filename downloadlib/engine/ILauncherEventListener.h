// What the engine launcher tells the engine route while it brings the local engine
// up to date and starts it.
//
// Called on the worker thread under the library lock, never from inside the
// launcher's constructor or SetListener. The route keeps its launcher and may
// destroy it from inside any of these calls; the launcher touches none of its
// members after the call returns. Slots in order.
#pragma once

#include <cstdint>

class ILauncherEventListener {
 public:
  // slot 1: the size of an engine update archive became known.
  virtual void OnLauncherFileSize(const char* url, int64_t size) = 0;
  // slot 2: bytes of an engine update archive received so far.
  virtual void OnLauncherFileProgress(const char* url, int64_t bytes) = 0;
  // slot 3: the engine is up to date and was started (or the update had no failed
  // download): the route connects to it.
  virtual void OnEngineReady() = 0;
  // slot 4: the engine could be neither updated nor started.
  virtual void OnEngineUpdateFailed() = 0;
  // slot 5: the update host is unreachable while the system reports no Internet
  // connection; the launcher waits for it.
  virtual void OnLauncherWaitingForNetwork() = 0;
  // slot 6: a path could not be used (IJobDownloadEventListener::kPathEngine or
  // kPathDownloadFolder).
  virtual void OnLauncherFailed(int kind) = 0;

 protected:
  ~ILauncherEventListener() = default;
};
