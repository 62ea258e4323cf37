#include "downloadlib/CDownloadLibThread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <vector>

#include "downloadlib/CJobManager.h"
#include "downloadlib/base/ServiceLog.h"
#include "ndx/nodrixqos/CNdx.h"
#include "ndx/nodrixqos/core/tvSmartPtr.h"
#include "ndx/nodrixqos/platform/cpCMutex.h"
#include "sys/Event.h"
#include "sys/MessageLoop.h"

struct CDownloadLibThread::WorkerState {
  // 1 while the worker may keep looping; read by the worker at every turn.
  std::atomic<int> run{0};
  std::shared_ptr<sys::AutoResetEvent> startEvent;
  // Written once by the worker, before the start signal.
  std::atomic<CJobManager*> jobManager{nullptr};

  std::mutex mutex;
  std::condition_variable ended;
  // The worker's loop, published by the worker (under mutex) before its first turn.
  std::shared_ptr<sys::MessageLoop> loop;
  // The worker's last act (under mutex): it no longer touches anything.
  bool finished = false;
};

namespace {

std::atomic<CDownloadLibThread*> g_library{nullptr};
std::atomic<void (*)()> g_workerStartHook{nullptr};

// Libraries whose worker did not end in time, kept with the job managers their
// workers may still use.
std::mutex g_abandonedMutex;
std::vector<CDownloadLibThread*> g_abandoned;

}  // namespace

CDownloadLibThread* CDownloadLibThread::Instance() { return g_library.load(); }

CDownloadLibThread* CDownloadLibThread::Create() {
  auto* library = new CDownloadLibThread();
  g_library.store(library);
  return library;
}

void CDownloadLibThread::DestroyInstance() {
  // Unpublished first: an entry point called from a callback while the worker
  // winds down finds no library and answers LIB_ERR_FAILED.
  CDownloadLibThread* library = g_library.exchange(nullptr);
  if (!library) return;
  if (library->Destroy()) {
    delete library;
    return;
  }
  std::lock_guard guard(g_abandonedMutex);
  g_abandoned.push_back(library);
}

bool CDownloadLibThread::ReclaimAbandonedWorkers() {
  std::lock_guard guard(g_abandonedMutex);
  for (auto it = g_abandoned.begin(); it != g_abandoned.end();) {
    CDownloadLibThread* library = *it;
    WorkerState& state = *library->worker_;
    bool finished;
    {
      std::lock_guard stateGuard(state.mutex);
      finished = state.finished;
    }
    if (!finished) {
      ++it;
      continue;
    }
    // The worker has ended, so nothing holds the lock any more and the job manager
    // can go the usual way, on this thread.
    delete state.jobManager.exchange(nullptr);
    delete library;
    it = g_abandoned.erase(it);
  }
  return g_abandoned.empty();
}

void CDownloadLibThread::SetWorkerStartHookForTesting(void (*hook)()) { g_workerStartHook.store(hook); }

CDownloadLibThread::CDownloadLibThread() : worker_(std::make_shared<WorkerState>()) {}

CDownloadLibThread::~CDownloadLibThread() { Destroy(); }

bool CDownloadLibThread::Start(std::shared_ptr<sys::AutoResetEvent> startEvent) {
  worker_->startEvent = std::move(startEvent);
  worker_->run.store(1);
  try {
    thread_ = std::thread(&CDownloadLibThread::WorkerMain, worker_);
  } catch (const std::system_error&) {
    worker_->run.store(0);
    return false;
  }
  return true;
}

void CDownloadLibThread::MarkStarted() { jobManager_.store(worker_->jobManager.load()); }

void CDownloadLibThread::WorkerMain(std::shared_ptr<WorkerState> state) {
  if (void (*hook)() = g_workerStartHook.load()) hook();

  const std::shared_ptr<sys::MessageLoop> loop = sys::MessageLoop::current();
  {
    std::lock_guard guard(state->mutex);
    state->loop = loop;
  }

  // The lock is made by class id before the network stack owner exists.
  CNdx::RegisterClasses();
  tvSmartPtr<cpCMutex> lock;
  lock.CreateInstance(CID_cpCMutex);
  lock->Lock();
  // An entry point arriving early waits on the lock until the manager is complete.
  CJobManager* jobManager = new CJobManager(lock);
  state->jobManager.store(jobManager);
  state->startEvent->set();
  lock->Unlock();

  sys::Message message;
  while (state->run.load()) {
    if (!loop->get(message)) break;
    if (!state->run.load()) break;
    loop->dispatch(message);
  }

  servicelog::WriteLine("[MeshloadLib] Exit GetMessage Loop");
  jobManager->ShutdownNetwork();
  lock.reset();

  std::lock_guard guard(state->mutex);
  state->finished = true;
  state->ended.notify_all();
}

bool CDownloadLibThread::Destroy() {
  if (destroyed_) return true;
  destroyed_ = true;
  WorkerState& state = *worker_;

  // A worker that has not published its loop yet finds the run flag cleared
  // before its first turn.
  state.run.store(0);
  {
    std::lock_guard guard(state.mutex);
    if (state.loop) state.loop->postQuit();
  }

  bool ended = true;
  if (thread_.joinable()) {
    {
      std::unique_lock guard(state.mutex);
      ended = state.ended.wait_for(guard, std::chrono::milliseconds(kStopTimeoutMs), [&] { return state.finished; });
    }
    if (ended) {
      thread_.join();
    } else {
      servicelog::WriteLine("[MeshloadLib] Force TerminateThread");
      thread_.detach();
    }
  }
  jobManager_.store(nullptr);

  if (!ended) {
    // The worker may hold the lock and use the job manager at any moment: keep
    // both alive and keep the manager from reaching a host that is going away.
    // ReclaimAbandonedWorkers() finishes the job once the worker has ended.
    if (CJobManager* jobManager = state.jobManager.load()) jobManager->DetachHost();
    return false;
  }

  servicelog::WriteLine("[MeshloadLib] Destroy JobManager");
  delete state.jobManager.exchange(nullptr);
  return true;
}

int CDownloadLibThread::GetRemainingSize(LibJobHandle job, int64_t* size) {
  CJobManager* jobManager = JobManager();
  if (!jobManager || !size) return LIB_ERR_FAILED;
  JobProgressInfo progress{};
  if (jobManager->GetJobProgress(job, &progress) == LIB_OK && progress.total != 0) {
    *size = progress.total - progress.done;
    return LIB_OK;
  }
  return jobManager->GetCheckedTotalSize(size);
}
