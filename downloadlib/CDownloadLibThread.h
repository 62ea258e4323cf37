// The library object behind the entry points: starts and stops the worker thread
// and owns the job manager's lifetime.
//
// One per process, reached through Instance(). The worker thread creates the
// library lock and the job manager, then runs its message loop, which delivers
// every socket notification and timer of the library; the host's thread reaches
// the job manager directly through the entry points, under the lock. The job
// manager is destroyed on the host's thread once the worker has left its loop.
//
// A worker that does not leave its loop within kStopTimeoutMs (a handler that
// never returns) is not killed: it may hold the library lock. It is abandoned
// instead: its thread is detached, its job manager and this object are kept alive
// (the job manager cut off from the host), and a later initialisation reclaims
// both once the worker has ended, or fails until then.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "downloadlib/base/DownloadLibTypes.h"

namespace sys {
class AutoResetEvent;
}
class CJobManager;

class CDownloadLibThread {
 public:
  static constexpr int kStartTimeoutMs = 3000;
  static constexpr int kStopTimeoutMs = 3000;

  // The process-wide library, or null. Any thread: entry points called from a
  // callback ask on the worker thread.
  static CDownloadLibThread* Instance();
  // Creates the library with no worker yet and publishes it. Host thread.
  static CDownloadLibThread* Create();
  // Clears the process-wide pointer, stops the worker (Destroy) and deletes the
  // library; an abandoned worker's library is left alive for it. Nothing when there
  // is no library. Host thread.
  static void DestroyInstance();
  // Releases what an abandoned worker left behind once that worker has ended.
  // True when nothing is left over; false while an abandoned worker still runs, in
  // which case no new library may start: the network stack is still the old one's.
  static bool ReclaimAbandonedWorkers();
  // Runs hook first thing on every new worker thread (null: none). Tests use it to
  // hold a worker back; set it before the library starts.
  static void SetWorkerStartHookForTesting(void (*hook)());

  CDownloadLibThread(const CDownloadLibThread&) = delete;
  CDownloadLibThread& operator=(const CDownloadLibThread&) = delete;
  virtual ~CDownloadLibThread();

  // Starts the worker thread, which sets startEvent once the job manager exists.
  // The worker keeps its own reference to the event, so the caller may drop its
  // reference after a time-out. False when no thread could be started.
  bool Start(std::shared_ptr<sys::AutoResetEvent> startEvent);
  // Called once the start signal arrived in time: from now on the entry points
  // reach the job manager. Until then they answer LIB_ERR_FAILED.
  void MarkStarted();
  // Ends the worker: clears the run flag, posts quit to its loop and waits up to
  // kStopTimeoutMs; then destroys the job manager and answers true, or abandons
  // the worker and answers false.
  bool Destroy();

  // The job manager, or null before a timely start signal and after Destroy().
  // Any thread: a callback on the worker may ask while the host finalises.
  CJobManager* JobManager() const { return jobManager_.load(); }

  void* UserValue() const { return userValue_; }
  void SetUserValue(void* value) { userValue_ = value; }

  // Behind LibGetRemainingSize: total - done of the job's progress when its total
  // is not 0, otherwise the size checker's total and answer.
  int GetRemainingSize(LibJobHandle job, int64_t* size);

  // The worker thread's state, shared with the worker so that it stays valid for
  // as long as either side needs it.
  struct WorkerState;

 private:
  CDownloadLibThread();
  static void WorkerMain(std::shared_ptr<WorkerState> state);

  std::shared_ptr<WorkerState> worker_;
  std::thread thread_;
  std::atomic<CJobManager*> jobManager_{nullptr};
  bool destroyed_ = false;
  void* userValue_ = nullptr;
};
