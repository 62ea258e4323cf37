/*
 * Holds the jobs of one route and passes the route's reports on to them. RouteStart adds a job,
 * one timer shared by the held jobs drives Tick, and a stop, finish or removal releases the job
 * and ends the timer with the last one. Membership in jobs_ decides who is served: a report for a
 * job no longer in it is dropped.
 */
#include "downloadlib/CJobDownloader.h"

#include <algorithm>

#include "downloadlib/CJob.h"
#include "downloadlib/base/DownloadLibTypes.h"
#include "downloadlib/base/ServiceLog.h"
#include "sys/Environment.h"

CJobDownloader::CJobDownloader(IJobDownloadEventListener* manager) : manager_(manager) {
  tick_.CreateInstance(CID_cpCTimer);
  servicelog::ResetLog();
  servicelog::WriteFormatted("[MeshloadLib] Launch(%s)", kLibraryVersion);
}

CJobDownloader::~CJobDownloader() {
  if (tick_) tick_->Stop();
}

int CJobDownloader::Reserved(int) { return LIB_OK; }

int CJobDownloader::ResumeAnswer(CJob*, uint8_t, uint8_t) { return LIB_OK; }

bool CJobDownloader::Holds(const CJob* job) const {
  // Compares pointers without reading the job, so TickAll can ask about one that a callback has
  // deleted.
  return job && std::find(jobs_.begin(), jobs_.end(), job) != jobs_.end();
}

int CJobDownloader::RouteStart(CJob* job) {
  if (Holds(job)) return LIB_ERR_JOB_RUNNING;
  networkDown_ = 0;
  // State, list entry and timer come before Start, because a report made inside Start is dropped
  // for a job not yet held, and size and progress events need the running state.
  job->SetState(CJob::kRunning);
  jobs_.push_back(job);
  if (tick_ && !tick_->IsRunning()) tick_->Start(kTickPeriodMs, &CJobDownloader::OnTick, this, kTickTimerTag, {});
  return Start(job);
}

int CJobDownloader::RouteStop(CJob* job) {
  // Released before Stop, so what the route reports while it winds the job down is dropped.
  if (!Release(job)) return LIB_ERR_NOT_IN_ROUTE;
  job->SetState(CJob::kStopped);
  StopTickWhenIdle();
  Stop(job);
  return LIB_OK;
}

int CJobDownloader::RouteResume(CJob* job, uint8_t resume, uint8_t applyToAll) {
  if (!Holds(job)) return LIB_ERR_NOT_IN_ROUTE;
  ResumeAnswer(job, resume, applyToAll);
  return LIB_OK;
}

bool CJobDownloader::Release(CJob* job) {
  auto it = std::find(jobs_.begin(), jobs_.end(), job);
  if (it == jobs_.end()) return false;
  jobs_.erase(it);
  return true;
}

void CJobDownloader::StopTickWhenIdle() {
  if (jobs_.empty() && tick_) tick_->Stop();
}

void CJobDownloader::OnTick(void* self) { static_cast<CJobDownloader*>(self)->TickAll(); }

void CJobDownloader::TickAll() {
  // Each job's turn may raise events whose callbacks delete jobs or stop them, and
  // a route may give up inside its own Tick: walk a copy, skip what was let go, and
  // stop as soon as this route is gone.
  const AliveFlag::Watcher alive = alive_.Watch();
  const std::vector<CJob*> snapshot = jobs_;
  for (CJob* job : snapshot) {
    if (!Holds(job)) continue;
    Tick(job);
    if (!*alive) return;
    if (!Holds(job)) continue;
    job->ReportProgress();
    if (!*alive) return;
  }
}

void CJobDownloader::ReportProgressUpdate(CJob* job, const JobProgressInfo& record) {
  if (Holds(job)) job->UpdateProgress(record);
}

void CJobDownloader::ReportNotice(CJob* job, int code) {
  if (Holds(job)) job->QueueNotice(code, nullptr);
}

void CJobDownloader::ReportNotice(CJob* job, int code, const char* text) {
  if (Holds(job)) job->QueueNotice(code, text);
}

void CJobDownloader::ReportSizeInfo(CJob* job, int fileCount, int64_t totalSize) {
  if (Holds(job)) job->ReportSizeInfo(fileCount, totalSize);
}

void CJobDownloader::ReportFileDone(CJob* job, std::string_view fullPath, std::string_view prefix) {
  if (Holds(job)) job->ReportFileDone(fullPath, {}, prefix);
}

void CJobDownloader::ReportFileDone(CJob* job, std::string_view fullPath, std::string_view detail,
                                    std::string_view prefix) {
  if (Holds(job)) job->ReportFileDone(fullPath, detail, prefix);
}

void CJobDownloader::ReportFinish(CJob* job, int filesDone, int result) {
  // Releasing first makes a second finish for the same job do nothing. The job's own report comes
  // last because its callbacks may delete the job.
  if (!Release(job)) return;
  StopTickWhenIdle();
  job->ReportFinish(filesDone, result);
}

void CJobDownloader::ReportNoticeAndRemove(CJob* job, int code, const char* text) {
  if (!Release(job)) return;
  StopTickWhenIdle();
  job->QueueNotice(code, text);
}

void CJobDownloader::RemoveJob(CJob* job) {
  if (!Release(job)) return;
  StopTickWhenIdle();
}

void CJobDownloader::CheckNetworkState(CJob* job) {
  const bool connected = sys::internetConnected();
  // The flag makes an outage announced once: the first failed check tells the held jobs, later
  // ones stay silent, and the first good check tells only the job passed in. RouteStart clears the
  // flag, so a job started during an outage leads to a new announcement.
  if (!connected && networkDown_ == 0) {
    networkDown_ = 1;
    const std::vector<CJob*> snapshot = jobs_;
    for (CJob* held : snapshot) {
      if (Holds(held)) held->QueueNotice(LIB_NOTICE_NETWORK_DOWN, nullptr);
    }
  } else if (connected && networkDown_ != 0) {
    networkDown_ = 0;
    if (Holds(job)) job->QueueNotice(LIB_NOTICE_NETWORK_BACK, nullptr);
  }
}
