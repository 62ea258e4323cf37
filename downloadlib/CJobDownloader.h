// The route base: what the direct route and the engine route share.
//
// A route holds the jobs it works on (uncounted; the job manager owns them), ticks
// them once per second on the worker thread, and reports what happens to them
// through the report operations below, which ignore a job the route no longer
// holds. Everything runs under the library lock: the host's calls come through the
// job manager, the tick and the routes' handlers run on the worker thread. The job
// manager owns the routes and destroys them under the lock.
//
// Virtual operations in slot order: Start, Stop, Tick, the reserved operation,
// ResumeAnswer, destructor. A derived route implements the first three.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "downloadlib/base/AliveFlag.h"
#include "ndx/nodrixqos/core/tvSmartPtr.h"
#include "ndx/nodrixqos/platform/cpCTimer.h"

class CJob;
class IJobDownloadEventListener;
struct JobProgressInfo;

class CJobDownloader {
 public:
  // The library version written to the service log when a route is built.
  static constexpr const char* kLibraryVersion = "3.5.0.2";
  static constexpr uint32_t kTickPeriodMs = 1000;
  static constexpr uint32_t kTickTimerTag = 0x2000001;

  // Empties the service log and writes the launch line. manager is not owned.
  explicit CJobDownloader(IJobDownloadEventListener* manager);

  CJobDownloader(const CJobDownloader&) = delete;
  CJobDownloader& operator=(const CJobDownloader&) = delete;

  // slot 1: begins the route's work on a job RouteStart accepted: LIB_OK;
  // LIB_ERR_FAILED when the route already runs it; LIB_ERR_NETWORK_DOWN while
  // networkDown is set.
  virtual int Start(CJob* job) = 0;
  // slot 2: ends the route's work on a job RouteStop removed.
  virtual void Stop(CJob* job) = 0;
  // slot 3: the per-second check of one held job (network state).
  virtual void Tick(CJob* job) = 0;
  // slot 4: reserved; LIB_OK.
  virtual int Reserved(int value);
  // slot 5: the host's answer to a resume question; LIB_OK here.
  virtual int ResumeAnswer(CJob* job, uint8_t resume, uint8_t applyToAll);
  // slot 6: stops the tick; the held jobs are left to the job manager.
  virtual ~CJobDownloader();

  // --- Called by the job manager (any thread, under the lock) ---

  // LIB_ERR_JOB_RUNNING when held; else clears networkDown, marks the job running,
  // holds it, starts the tick and returns Start(job).
  int RouteStart(CJob* job);
  // LIB_ERR_NOT_IN_ROUTE when not held; else lets the job go, marks it stopped,
  // stops the tick when no job is left, calls Stop(job) and returns LIB_OK.
  int RouteStop(CJob* job);
  // LIB_ERR_NOT_IN_ROUTE when not held; else ResumeAnswer(...) and LIB_OK.
  int RouteResume(CJob* job, uint8_t resume, uint8_t applyToAll);
  bool Holds(const CJob* job) const;

  // --- Report operations for the derived routes (worker thread, under the lock).
  // Each does nothing for a job the route does not hold. ---

  void ReportProgressUpdate(CJob* job, const JobProgressInfo& record);
  void ReportNotice(CJob* job, int code);
  void ReportNotice(CJob* job, int code, const char* text);
  void ReportSizeInfo(CJob* job, int fileCount, int64_t totalSize);
  // The file at fullPath (matched without regard to case or separator) is done;
  // the host receives "prefix,fullPath", or "prefix,detail" with a detail.
  void ReportFileDone(CJob* job, std::string_view fullPath, std::string_view prefix);
  void ReportFileDone(CJob* job, std::string_view fullPath, std::string_view detail, std::string_view prefix);
  // These let the job go first, stopping the tick when no job is left.
  void ReportFinish(CJob* job, int filesDone, int result);
  // A final failure: the notice is queued after the job was let go; its state
  // stays as it was, so the host may start it again.
  void ReportNoticeAndRemove(CJob* job, int code, const char* text);
  void RemoveJob(CJob* job);

  // The network watch of Tick(job): on losing the connection, marks networkDown
  // and queues LIB_NOTICE_NETWORK_DOWN for every held job; when it is back, clears
  // the mark and queues LIB_NOTICE_NETWORK_BACK for this job.
  void CheckNetworkState(CJob* job);

  bool NetworkDown() const { return networkDown_ != 0; }
  void SetNetworkDown(bool down) { networkDown_ = down ? 1 : 0; }
  const std::vector<CJob*>& Jobs() const { return jobs_; }
  IJobDownloadEventListener* Manager() const { return manager_; }
  bool TickRunning() const { return tick_ && tick_->IsRunning(); }

 private:
  static void OnTick(void* self);
  void TickAll();
  // Lets the job go; false when it was not held.
  bool Release(CJob* job);
  void StopTickWhenIdle();

  int networkDown_ = 0;
  tvSmartPtr<cpCTimer> tick_;
  std::vector<CJob*> jobs_;
  IJobDownloadEventListener* manager_;
  // A tick that finds it cleared after a job's turn stops at once, because that
  // turn destroyed the route. Last member.
  AliveFlag alive_;
};
