// The job manager: owns the jobs, the two routes and the network stack owner,
// chooses the route a job runs on, moves jobs to the direct route when the engine
// route gives up, and turns its children's notifications into host events.
//
// Created on the worker thread with the library lock held, called from the host's
// thread through the entry points, destroyed on the host's thread after the worker
// has left its loop. Every operation takes the library lock for its whole duration
// (the lock is recursive, so an event callback may call in again on the same
// thread). The notifications arrive on the worker thread under the same lock.
//
// The manager knows no route class: the routes are made by the installed
// RouteFactory (the entry points install the library's own at start). A route
// that cannot be created stays null; with neither, start, stop and resume answer
// LIB_ERR_FAILED. The in-memory data session is created by the first DownloadData, the
// content-length checker by the first AddSizeCheckUrl.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "downloadlib/HostEvents.h"
#include "downloadlib/IJobDownloadEventListener.h"
#include "downloadlib/base/DownloadLibTypes.h"
#include "downloadlib/update/IContentLengthCheckerEventListener.h"
#include "downloadlib/update/IDataDownloadSessionEventListener.h"
#include "ndx/nodrixqos/core/tvSmartPtr.h"
#include "ndx/nodrixqos/platform/cpCMutex.h"

namespace sys {
class HostWindow;
}
class CContentLengthChecker;
class CDataDownloadSession;
class CJob;
class CJobDownloader;
class CNdx;

class CJobManager : public IJobDownloadEventListener,
                    public IDataDownloadSessionEventListener,
                    public IContentLengthCheckerEventListener {
 public:
  // Makes the routes at registration: the engine route first, then the direct
  // route, each reporting to the manager. A route that cannot be made is null.
  // Worker thread, under the lock.
  class RouteFactory {
   public:
    virtual ~RouteFactory() = default;
    virtual std::unique_ptr<CJobDownloader> CreateEngineRoute(IJobDownloadEventListener* manager) = 0;
    virtual std::unique_ptr<CJobDownloader> CreateDirectRoute(IJobDownloadEventListener* manager) = 0;
  };
  // Installs the factory of the registrations that follow (null: none, and no
  // route is made). The factory must outlive them. Any thread, before the start.
  static void SetRouteFactory(RouteFactory* factory);
  // While set, used in place of the installed factory (null: the installed one
  // again). Tests install their own routes this way.
  static void SetRouteFactoryForTesting(RouteFactory* factory);

  // The elevation permission given at initialisation: 1 lets the engine be started
  // with elevation. Any thread.
  static int ElevationPermission();

  // Worker thread, lock held: keeps the lock and brings up the network stack owner.
  explicit CJobManager(const tvSmartPtr<cpCMutex>& lock);
  // Host thread, after the worker left its loop: under the lock destroys the jobs,
  // the engine route, the direct route, the data session, the checker and the
  // network stack owner, in that order.
  ~CJobManager() override;

  CJobManager(const CJobManager&) = delete;
  CJobManager& operator=(const CJobManager&) = delete;

  // --- Behind the entry points (host thread) ---

  // Keeps the event targets and the elevation permission, creates the routes; LIB_OK.
  int Register(sys::HostWindow* window, LibEventCallback callback, void* userValue, uint8_t elevation);
  // Downloads url into memory (LIB_EVENT_DATA_DONE, LIB_EVENT_DATA_FAILED,
  // LIB_EVENT_DATA_TICK); a running download is replaced, an empty url ignored;
  // LIB_OK.
  int DownloadData(const char* url);
  // The finished download's size / bytes; LIB_ERR_FAILED without one, or (GetData)
  // for a buffer whose size differs from it.
  int GetDataSize(int64_t* size);
  int GetData(DataBuffer* buffer);
  // Adds a URL to the size check; LIB_OK.
  int AddSizeCheckUrl(const char* url);
  // Starts the size check (LIB_EVENT_SIZE_CHECK_DONE, LIB_EVENT_SIZE_CHECK_FAILED);
  // LIB_ERR_FAILED when no URL was ever added.
  int StartSizeCheck();
  // The sum of the lengths found; LIB_ERR_FAILED when no URL was ever added.
  int GetCheckedTotalSize(int64_t* size);
  // The last failed size check's line, cut to size bytes with its NUL;
  // LIB_ERR_FAILED when no check failed or there is no room.
  int GetSizeCheckFailure(char* text, int32_t size);
  // The engine update archive's bytes received and its size (0 while unknown);
  // LIB_ERR_FAILED for a null pointer.
  int GetEngineUpdateProgress(int64_t* done, int64_t* size);
  // LIB_ERR_FAILED when *handle already names a job; else a new job, its handle in
  // *handle.
  int CreateJob(LibJobHandle* handle, const char* code, const char* key);
  // Hands the text to the engine route (IEngineRoute) when there is one; LIB_OK.
  int SetEngineString(const char* text);
  int SetJobEngineFlag(LibJobHandle job);
  int SetJobFileDigests(LibJobHandle job);
  // LIB_ERR_BAD_SIZE for a bad size (before anything else), LIB_ERR_FAILED for an
  // unknown job, LIB_ERR_NO_FOLDER with LIB_EVENT_DOWNLOAD_PATH_FAILED when the
  // folder cannot be made to exist, else the job's answer.
  int AddFile(LibJobHandle job, const char* url, const char* folder, const char* name, int64_t size,
              int64_t options);
  // LIB_ERR_FAILED for an unknown or empty job; else the current route's start answer.
  int StartJob(LibJobHandle job, uint8_t startFlag);
  // The holding route's stop answer; LIB_ERR_FAILED when no route holds the job.
  int StopJob(LibJobHandle job);
  // Removes the job, stops it in its route, destroys it; LIB_OK, or LIB_ERR_FAILED
  // when unknown.
  int DeleteJob(LibJobHandle job);
  // The current route's resume answer (LIB_ERR_NOT_IN_ROUTE when it does not hold
  // the job).
  int AnswerResume(LibJobHandle job, uint8_t resume, uint8_t applyToAll);
  // The job queries: LIB_ERR_FAILED for an unknown job or a missing record pointer.
  int GetJobProgress(LibJobHandle job, JobProgressInfo* info);
  int GetJobTransfer(LibJobHandle job, JobTransferInfo* info);
  int PopFileDone(LibJobHandle job, FileDoneInfo* info);
  int GetJobFinish(LibJobHandle job, JobFinishInfo* info);
  int GetJobSizeInfo(LibJobHandle job, JobSizeInfo* info);
  int GetNoticeLength(LibJobHandle job, int* length);
  int PopNotice(LibJobHandle job, JobNotice* notice);
  // The digest a route took of a complete file of the job (its full path), as
  // 64 hexadecimal digits and a NUL; LIB_ERR_FAILED for an unknown job or file,
  // a file without one, or a buffer of fewer than 65 bytes.
  int GetFileSha256(LibJobHandle job, const char* path, char* hex, int32_t size);

  // Worker thread, after its loop: ends the data download and the size check
  // without reports, then socket and TLS use; LIB_OK.
  int ShutdownNetwork();
  // Any thread, without the lock: from now on no event reaches the host, whose
  // window and callback may be gone. Used when the worker is abandoned.
  void DetachHost() { hostDetached_.store(true); }

  // Folder preparation: succeeds when the folder exists, else creates every
  // missing level that is followed by a separator ("/" or "\\"); a last level
  // without one is left to the job. Empty fails.
  static bool PrepareFolder(std::string_view folder);

  // --- IJobDownloadEventListener (routes, worker thread) ---
  void OnEngineUpdateSize(const char* address, int64_t size) override;
  void OnEngineUpdateProgress(const char* address, int64_t bytes) override;
  void OnEngineUpdateFinished() override;
  void OnEngineUpdateFailed() override;
  void OnEngineRouteUnavailable() override;
  void OnEngineJobGivenUp(CJob* job) override;
  void OnPathAccessFailed(int kind) override;
  void OnEngineStateChanged(int value) override;

  // --- IDataDownloadSessionEventListener ---
  void OnDataDownloadFinished(const char* data, int64_t size) override;
  void OnDataDownloadFailed(int reason) override;
  void OnDataDownloadTick() override;

  // --- IContentLengthCheckerEventListener ---
  void OnCheckFinished(int64_t total) override;
  void OnCheckFailed(const char* text) override;
  void OnCheckFailed() override;

  // For the routes and the tests (under the lock).
  CJob* FindJob(LibJobHandle handle) const;
  CJobDownloader* EngineRoute() const { return engineRoute_.get(); }
  CJobDownloader* DirectRoute() const { return directRoute_.get(); }
  size_t JobCount() const { return jobs_.size(); }

 private:
  // The engine route while it exists, else the direct route.
  CJobDownloader* CurrentRoute() const;
  // The route whose list holds the job, the engine route asked first.
  CJobDownloader* HoldingRoute(const CJob* job) const;
  bool Owns(const CJob* job) const;
  // Under the lock, runs call with the job the handle names; LIB_ERR_FAILED for an
  // unknown job.
  template <class Call>
  int withJob(LibJobHandle handle, Call&& call);
  // A job query: copy(job, out) under the lock; LIB_ERR_FAILED for an unknown job
  // or a missing record pointer.
  template <class Record, class Copy>
  int queryJob(LibJobHandle handle, Record* out, Copy&& copy);

  std::unique_ptr<CJobDownloader> directRoute_;
  std::unique_ptr<CJobDownloader> engineRoute_;
  tvSmartPtr<cpCMutex> lock_;
  std::unique_ptr<CNdx> networkOwner_;
  std::unique_ptr<CDataDownloadSession> dataSession_;
  std::unique_ptr<CContentLengthChecker> sizeChecker_;
  std::vector<std::unique_ptr<CJob>> jobs_;
  int nextJobId_ = 0;
  // The engine update archive in flight, for the host's status line.
  int64_t engineUpdateDone_ = 0;
  int64_t engineUpdateSize_ = 0;
  std::atomic<bool> hostDetached_{false};
  // The host's event target, copied into every job.
  HostEvents events_;
};
