// What a route downloader tells the job manager: engine update events, the engine
// route giving up (all jobs or one), path failures and engine state changes.
//
// Called by the routes on the worker thread under the library lock. The job
// manager implements it; a route keeps it as an uncounted back-pointer and never
// owns it. Slots in order; the job manager turns each into a host event or a
// fallback to the direct route.
#pragma once

#include <cstdint>

class CJob;

class IJobDownloadEventListener {
 public:
  // The kinds of path OnPathAccessFailed reports.
  static constexpr int kPathEngine = 1;          // the engine's own path
  static constexpr int kPathDownloadFolder = 2;  // a folder the host asked to download into

  // slot 1: the size of an engine update archive became known
  // (LIB_EVENT_ENGINE_UPDATE_SIZE).
  virtual void OnEngineUpdateSize(const char* address, int64_t size) = 0;
  // slot 2: progress of an engine update archive (LIB_EVENT_ENGINE_UPDATE_PROGRESS).
  virtual void OnEngineUpdateProgress(const char* address, int64_t bytes) = 0;
  // slot 3: the engine update finished; the route connects to the engine
  // (LIB_EVENT_ENGINE_UPDATE_DONE).
  virtual void OnEngineUpdateFinished() = 0;
  // slot 4: the engine update failed (LIB_EVENT_ENGINE_UPDATE_FAILED); slot 5
  // follows.
  virtual void OnEngineUpdateFailed() = 0;
  // slot 5: the engine route gives up: the manager destroys it and moves every
  // running job to the direct route. The route raises this as the last step of its
  // handler and touches none of its members afterwards.
  virtual void OnEngineRouteUnavailable() = 0;
  // slot 6: the engine gave up one job; it continues on the direct route.
  virtual void OnEngineJobGivenUp(CJob* job) = 0;
  // slot 7: a path could not be used: kind kPathEngine
  // (LIB_EVENT_ENGINE_PATH_FAILED) or kPathDownloadFolder
  // (LIB_EVENT_DOWNLOAD_PATH_FAILED).
  virtual void OnPathAccessFailed(int kind) = 0;
  // slot 8: the local engine changed state (LIB_EVENT_ENGINE_STATE).
  virtual void OnEngineStateChanged(int value) = 0;

 protected:
  ~IJobDownloadEventListener() = default;
};
