/*
 * Serves the host's calls on jobs and turns reports from the routes, the data session and the size
 * checker into host events. Register comes first: it makes the routes and stores the event target
 * that CreateJob copies into each job. AddFile then fills a job and StartJob hands it to a route,
 * which keeps only a raw pointer while jobs_ owns the object. Most events carry no data, so the
 * host reads the result afterwards through the query operations. Those find the job by handle
 * under the lock, which makes a stale handle an error code rather than a dangling pointer.
 */
#include "downloadlib/CJobManager.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "downloadlib/CJob.h"
#include "downloadlib/CJobDownloader.h"
#include "downloadlib/IEngineRoute.h"
#include "downloadlib/base/ServiceLog.h"
#include "downloadlib/update/CContentLengthChecker.h"
#include "downloadlib/update/CDataDownloadSession.h"
#include "ndx/nodrixqos/CNdx.h"
#include "sys/File.h"
#include "sys/Paths.h"

namespace {

// Neither pointer is owned. Register reads the test factory first and falls back to the installed
// one.
std::atomic<CJobManager::RouteFactory*> g_routeFactory{nullptr};
std::atomic<CJobManager::RouteFactory*> g_testRouteFactory{nullptr};
// Process-wide, so the static accessor can read it without a manager or the lock.
std::atomic<int> g_elevationPermission{0};

// Handles are serial numbers, never reused in the process, so a handle kept after
// its job was deleted can never name a later job.
std::atomic<LibJobHandle> g_nextHandle{1};

}  // namespace

void CJobManager::SetRouteFactory(RouteFactory* factory) { g_routeFactory.store(factory); }

void CJobManager::SetRouteFactoryForTesting(RouteFactory* factory) { g_testRouteFactory.store(factory); }

int CJobManager::ElevationPermission() { return g_elevationPermission.load(); }

CJobManager::CJobManager(const tvSmartPtr<cpCMutex>& lock) : lock_(lock) {
  // The sink is set before the stack owner is built, so messages logged while it comes up already
  // have somewhere to go.
  CNdx::SetLogSink([](const char* message) { servicelog::WriteLine(message); });
  networkOwner_ = std::make_unique<CNdx>(lock_);
}

CJobManager::~CJobManager() {
  {
    // The inner block releases the guard before lock_ is dropped below. If this were the last
    // reference, the guard would otherwise unlock a destroyed mutex.
    std::lock_guard guard(*lock_);
    // The routes may still list raw pointers to these jobs, so a route's destructor must not
    // follow them.
    jobs_.clear();
    engineRoute_.reset();
    directRoute_.reset();
    dataSession_.reset();
    sizeChecker_.reset();
    networkOwner_.reset();
  }
  lock_.reset();
}

// The guard lasts until call has returned, so no other thread can delete the job meanwhile. The
// lock is recursive, though, and a callback raised inside call can delete it on this same thread;
// StartJob therefore does not touch the job after the route has answered.
template <class Call>
int CJobManager::withJob(LibJobHandle handle, Call&& call) {
  std::lock_guard guard(*lock_);
  CJob* job = FindJob(handle);
  return job ? std::invoke(std::forward<Call>(call), *job) : LIB_ERR_FAILED;
}

// std::invoke accepts a CJob member function pointer as well as a lambda. Whatever copy returns is
// dropped, so LIB_OK says only that the job exists and out was given, not that a record was
// waiting.
template <class Record, class Copy>
int CJobManager::queryJob(LibJobHandle handle, Record* out, Copy&& copy) {
  return withJob(handle, [&](CJob& job) -> int {
    if (!out) return LIB_ERR_FAILED;
    std::invoke(std::forward<Copy>(copy), job, out);
    return LIB_OK;
  });
}

int CJobManager::Register(sys::HostWindow* window, LibEventCallback callback, void* userValue, uint8_t elevation) {
  std::lock_guard guard(*lock_);
  // A job created before a later registration keeps its old target. The detach flag is shared by
  // address, so DetachHost silences every copy at once.
  events_ = HostEvents(window, callback, userValue, &hostDetached_);
  g_elevationPermission.store(elevation);
  RouteFactory* factory = g_testRouteFactory.load();
  if (!factory) factory = g_routeFactory.load();
  if (factory) {
    engineRoute_ = factory->CreateEngineRoute(this);
    directRoute_ = factory->CreateDirectRoute(this);
  }
  return LIB_OK;
}

int CJobManager::DownloadData(const char* url) {
  std::lock_guard guard(*lock_);
  if (!dataSession_) {
    dataSession_ = std::make_unique<CDataDownloadSession>();
    // The session is made once and reused. The listener is set before the first download, so no
    // report is missed.
    dataSession_->SetListener(this);
  }
  dataSession_->Download(url);
  return LIB_OK;
}

int CJobManager::GetDataSize(int64_t* size) {
  std::lock_guard guard(*lock_);
  return dataSession_ ? dataSession_->GetSize(size) : LIB_ERR_FAILED;
}

int CJobManager::GetData(DataBuffer* buffer) {
  std::lock_guard guard(*lock_);
  if (!dataSession_ || !buffer) return LIB_ERR_FAILED;
  return dataSession_->CopyTo(*buffer);
}

// The size-check operations take the lock as well: the checker they reach lives on
// the worker thread, whose handlers run under it.
int CJobManager::AddSizeCheckUrl(const char* url) {
  std::lock_guard guard(*lock_);
  if (!sizeChecker_) sizeChecker_ = std::make_unique<CContentLengthChecker>(this);
  return sizeChecker_->AddUrl(url);
}

int CJobManager::StartSizeCheck() {
  std::lock_guard guard(*lock_);
  if (!sizeChecker_) {
    servicelog::DebugCode("[MeshloadLib_D] 0x0003");
    return LIB_ERR_FAILED;
  }
  sizeChecker_->Start();
  return LIB_OK;
}

int CJobManager::GetCheckedTotalSize(int64_t* size) {
  std::lock_guard guard(*lock_);
  if (!sizeChecker_ || !size) return LIB_ERR_FAILED;
  *size = sizeChecker_->Total();
  return LIB_OK;
}

int CJobManager::GetEngineUpdateProgress(int64_t* done, int64_t* size) {
  std::lock_guard guard(*lock_);
  if (!done || !size) return LIB_ERR_FAILED;
  *done = engineUpdateDone_;
  *size = engineUpdateSize_;
  return LIB_OK;
}

int CJobManager::GetSizeCheckFailure(char* text, int32_t size) {
  std::lock_guard guard(*lock_);
  // The size test must come before the subtraction below: a size of 0 would wrap to a huge size_t
  // and lift the limit on the copy.
  if (!sizeChecker_ || !text || size < 1 || sizeChecker_->FailureLine().empty()) return LIB_ERR_FAILED;
  const std::string& line = sizeChecker_->FailureLine();
  // A line of 40 characters with size 16 gives n = 15, and the NUL goes into text[15], the last
  // byte of the buffer.
  const size_t n = std::min(line.size(), static_cast<size_t>(size) - 1);
  std::memcpy(text, line.data(), n);
  text[n] = '\0';
  return LIB_OK;
}

int CJobManager::CreateJob(LibJobHandle* handle, const char* code, const char* key) {
  if (!handle) return LIB_ERR_FAILED;
  std::lock_guard guard(*lock_);
  // The handle is read before it is written, so the host must initialise it; 0 will do. Refusing a
  // live handle keeps the host from overwriting its only reference to that job.
  if (FindJob(*handle)) return LIB_ERR_FAILED;
  // Job ids count from 0 in each manager, while handles count from 1 across the process. The first
  // job gets id 0 and handle 1, which leaves handle 0 free to mean no job.
  auto job = std::make_unique<CJob>(nextJobId_++, g_nextHandle.fetch_add(1));
  job->SetCode(code);
  job->SetKey(key);
  job->SetEvents(events_);
  *handle = job->Handle();
  jobs_.push_back(std::move(job));
  return LIB_OK;
}

int CJobManager::SetEngineString(const char* text) {
  std::lock_guard guard(*lock_);
  // The text is not kept here: without an engine route that offers this interface it is dropped,
  // and the answer is still LIB_OK.
  if (auto* engine = dynamic_cast<IEngineRoute*>(engineRoute_.get())) engine->SetEngineText(text);
  return LIB_OK;
}

int CJobManager::SetJobFileDigests(LibJobHandle handle) {
  return withJob(handle, [](CJob& job) -> int {
    job.SetFileDigests();
    return LIB_OK;
  });
}

int CJobManager::SetJobEngineFlag(LibJobHandle handle) {
  return withJob(handle, [](CJob& job) -> int {
    job.SetEngineFlag();
    return LIB_OK;
  });
}

int CJobManager::AddFile(LibJobHandle handle, const char* url, const char* folder, const char* name, int64_t size,
                         int64_t options) {
  // -1 and positive sizes pass; 0 and -2 do not.
  if (size < -1 || size == 0) return LIB_ERR_BAD_SIZE;
  return withJob(handle, [&](CJob& job) -> int {
    // The folder is prepared only once the job is known, so a bad handle creates nothing on disk.
    if (!folder || !PrepareFolder(folder)) {
      OnPathAccessFailed(kPathDownloadFolder);
      return LIB_ERR_NO_FOLDER;
    }
    return job.AddFile(url, folder, name, size, options);
  });
}

int CJobManager::StartJob(LibJobHandle handle, uint8_t startFlag) {
  return withJob(handle, [&](CJob& job) -> int {
    if (job.FileCount() == 0) return LIB_ERR_FAILED;
    job.SetStartFlag(startFlag);
    CJobDownloader* route = CurrentRoute();
    return route ? route->RouteStart(&job) : LIB_ERR_FAILED;
  });
}

int CJobManager::StopJob(LibJobHandle handle) {
  return withJob(handle, [&](CJob& job) -> int {
    // Not CurrentRoute: a job the engine gave up runs on the direct route while the engine route
    // still exists.
    CJobDownloader* route = HoldingRoute(&job);
    return route ? route->RouteStop(&job) : LIB_ERR_FAILED;
  });
}

int CJobManager::DeleteJob(LibJobHandle handle) {
  std::lock_guard guard(*lock_);
  auto it = std::find_if(jobs_.begin(), jobs_.end(),
                         [handle](const std::unique_ptr<CJob>& job) { return handle && job->Handle() == handle; });
  if (it == jobs_.end()) return LIB_ERR_FAILED;
  // The job leaves the list before its route is stopped, so a callback raised by the stop no
  // longer finds the handle and cannot delete the job twice. The local pointer keeps the object
  // alive until RouteStop returns, and it is destroyed before the guard unlocks.
  std::unique_ptr<CJob> job = std::move(*it);
  jobs_.erase(it);
  if (CJobDownloader* route = HoldingRoute(job.get())) route->RouteStop(job.get());
  return LIB_OK;
}

int CJobManager::AnswerResume(LibJobHandle handle, uint8_t resume, uint8_t applyToAll) {
  return withJob(handle, [&](CJob& job) -> int {
    CJobDownloader* route = CurrentRoute();
    return route ? route->RouteResume(&job, resume, applyToAll) : LIB_ERR_FAILED;
  });
}

int CJobManager::GetJobProgress(LibJobHandle handle, JobProgressInfo* info) {
  return queryJob(handle, info, &CJob::CopyProgress);
}

int CJobManager::GetJobTransfer(LibJobHandle handle, JobTransferInfo* info) {
  return queryJob(handle, info, &CJob::CopyTransfer);
}

int CJobManager::PopFileDone(LibJobHandle handle, FileDoneInfo* info) {
  return queryJob(handle, info, &CJob::PopFileDone);
}

int CJobManager::GetFileSha256(LibJobHandle handle, const char* path, char* hex, int32_t size) {
  return withJob(handle, [&](CJob& job) -> int {
    // A null path or hex ends up as a missing entry, so the test below covers those cases too.
    const JobFileEntry* file = path && hex ? job.FindFile(CJob::MakeFileKey(path)) : nullptr;
    // A buffer that is too short gets nothing, unlike GetSizeCheckFailure, which cuts its text.
    if (!file || file->sha256.empty() || size <= static_cast<int32_t>(file->sha256.size())) return LIB_ERR_FAILED;
    std::memcpy(hex, file->sha256.c_str(), file->sha256.size() + 1);
    return LIB_OK;
  });
}

int CJobManager::GetJobFinish(LibJobHandle handle, JobFinishInfo* info) {
  return queryJob(handle, info, &CJob::TakeFinishInfo);
}

int CJobManager::GetJobSizeInfo(LibJobHandle handle, JobSizeInfo* info) {
  return queryJob(handle, info, &CJob::TakeSizeInfo);
}

int CJobManager::GetNoticeLength(LibJobHandle handle, int* length) {
  return queryJob(handle, length, [](const CJob& job, int* out) { *out = job.NoticeLength(); });
}

int CJobManager::PopNotice(LibJobHandle handle, JobNotice* notice) {
  return queryJob(handle, notice, &CJob::PopNotice);
}

int CJobManager::ShutdownNetwork() {
  std::lock_guard guard(*lock_);
  // Their exchanges end quietly: a close seen while the stack shuts down is no
  // failure to report to a host that is finalising.
  if (dataSession_) dataSession_->Stop();
  if (sizeChecker_) sizeChecker_->Stop();
  // Last, after the two users of the network have been stopped.
  if (networkOwner_) networkOwner_->Stop();
  return LIB_OK;
}

bool CJobManager::PrepareFolder(std::string_view folder) {
  if (folder.empty()) return false;
  const std::string path = sys::normalizeSeparators(folder);
  if (sys::fileExists(path) || sys::folderExists(path)) return true;
  // Only the levels followed by a separator are made; a last level without one is
  // left to the job, which ends the folder with a separator itself. A separator in
  // front (the root) names no level to make.
  const size_t last = path.find_last_of('/');
  if (last == std::string::npos || last == 0) return true;
  // For "C:/a/b" last is 4, so "C:/a/" is made and b is left; "C:/a/b/" makes b as well.
  return sys::createFolders(std::string_view(path).substr(0, last + 1)) == sys::FileError::Ok;
}

CJob* CJobManager::FindJob(LibJobHandle handle) const {
  if (!handle) return nullptr;
  for (const std::unique_ptr<CJob>& job : jobs_) {
    if (job->Handle() == handle) return job.get();
  }
  return nullptr;
}

// Compares addresses without following the pointer, so it may be asked about a job that has since
// been deleted.
bool CJobManager::Owns(const CJob* job) const {
  return std::any_of(jobs_.begin(), jobs_.end(), [job](const std::unique_ptr<CJob>& j) { return j.get() == job; });
}

CJobDownloader* CJobManager::CurrentRoute() const { return engineRoute_ ? engineRoute_.get() : directRoute_.get(); }

CJobDownloader* CJobManager::HoldingRoute(const CJob* job) const {
  if (engineRoute_ && engineRoute_->Holds(job)) return engineRoute_.get();
  if (directRoute_ && directRoute_->Holds(job)) return directRoute_.get();
  return nullptr;
}

void CJobManager::OnEngineUpdateSize(const char*, int64_t size) {
  std::lock_guard guard(*lock_);
  // Both counters are set before the event, because the callback may call GetEngineUpdateProgress
  // at once. After an archive at 800 of 800, a new one of 1000 reads 0 of 1000, not 800 of 1000.
  engineUpdateSize_ = size;
  engineUpdateDone_ = 0;
  events_.Raise(LIB_EVENT_ENGINE_UPDATE_SIZE, 0);
}

void CJobManager::OnEngineUpdateProgress(const char*, int64_t bytes) {
  std::lock_guard guard(*lock_);
  // Stored, not added: the route must report the running total.
  engineUpdateDone_ = bytes;
  events_.Raise(LIB_EVENT_ENGINE_UPDATE_PROGRESS, 0);
}

void CJobManager::OnEngineUpdateFinished() {
  std::lock_guard guard(*lock_);
  events_.Raise(LIB_EVENT_ENGINE_UPDATE_DONE, 0);
}

void CJobManager::OnEngineUpdateFailed() {
  std::lock_guard guard(*lock_);
  events_.Raise(LIB_EVENT_ENGINE_UPDATE_FAILED, 0);
}

void CJobManager::OnEngineRouteUnavailable() {
  std::lock_guard guard(*lock_);
  // Cleared before any job is restarted, so calls made from callbacks already choose the direct
  // route.
  engineRoute_.reset();
  if (!directRoute_) return;
  // Starting a job raises events whose callbacks may delete jobs: walk a copy.
  std::vector<CJob*> running;
  for (const std::unique_ptr<CJob>& job : jobs_) {
    // This also collects jobs already on the direct route. RouteStart answers LIB_ERR_JOB_RUNNING
    // for those and leaves them as they are.
    if (job->State() == CJob::kRunning) running.push_back(job.get());
  }
  for (CJob* job : running) {
    // Both are tested again on each turn, since a callback during an earlier start may have
    // changed them.
    if (Owns(job) && directRoute_) directRoute_->RouteStart(job);
  }
}

void CJobManager::OnEngineJobGivenUp(CJob* job) {
  std::lock_guard guard(*lock_);
  // The engine route must have let the job go by now: HoldingRoute asks it first, so a later
  // StopJob would otherwise never reach the direct route.
  if (Owns(job) && directRoute_) directRoute_->RouteStart(job);
}

void CJobManager::OnPathAccessFailed(int kind) {
  std::lock_guard guard(*lock_);
  // These two events carry the manager's address as their parameter, where the others raised here
  // pass 0. AddFile also comes through here, on the host's thread with the lock already held.
  const intptr_t opaque = reinterpret_cast<intptr_t>(this);
  if (kind == kPathEngine) {
    if (events_.HasWindow()) servicelog::WriteLine("[MeshloadLib] engine path access failed");
    events_.Raise(LIB_EVENT_ENGINE_PATH_FAILED, opaque);
  } else if (kind == kPathDownloadFolder) {
    if (events_.HasWindow()) servicelog::WriteLine("[MeshloadLib] download path access failed");
    events_.Raise(LIB_EVENT_DOWNLOAD_PATH_FAILED, opaque);
  }
}

void CJobManager::OnEngineStateChanged(int) {
  std::lock_guard guard(*lock_);
  events_.Raise(LIB_EVENT_ENGINE_STATE, 0);
}

// The bytes and size are not passed on; the host fetches them with GetDataSize and GetData, even
// from within the callback.
void CJobManager::OnDataDownloadFinished(const char*, int64_t) {
  std::lock_guard guard(*lock_);
  events_.Raise(LIB_EVENT_DATA_DONE, 0);
}

void CJobManager::OnDataDownloadFailed(int) {
  std::lock_guard guard(*lock_);
  events_.Raise(LIB_EVENT_DATA_FAILED, 0);
}

void CJobManager::OnDataDownloadTick() {
  std::lock_guard guard(*lock_);
  events_.Raise(LIB_EVENT_DATA_TICK, 0);
}

void CJobManager::OnCheckFinished(int64_t) {
  std::lock_guard guard(*lock_);
  events_.Raise(LIB_EVENT_SIZE_CHECK_DONE, 0);
}

// Both overloads raise the same event and differ only in the debug code. The text is not
// forwarded; the host asks for it with GetSizeCheckFailure.
void CJobManager::OnCheckFailed(const char*) {
  std::lock_guard guard(*lock_);
  servicelog::DebugCode("[MeshloadLib_D] File Size Check Failed. 0x0011");
  events_.Raise(LIB_EVENT_SIZE_CHECK_FAILED, 0);
}

void CJobManager::OnCheckFailed() {
  std::lock_guard guard(*lock_);
  servicelog::DebugCode("[MeshloadLib_D] File Size Check Failed. 0x0012");
  events_.Raise(LIB_EVENT_SIZE_CHECK_FAILED, 0);
}
