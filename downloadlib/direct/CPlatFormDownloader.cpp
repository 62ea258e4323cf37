/*
 * Takes each job through a size check and then a download session, both held by one entry per job.
 * Start lists the entry; OnSizeCheckComplete either starts the session or parks the earlier run's
 * files until ResumeAnswer does. Checker and session events come back with the entry as context
 * and are turned into notifications for the job. A notification can make the host stop the job, so
 * each event handler first confirms with Owns that its entry is still listed.
 */
#include "downloadlib/direct/CPlatFormDownloader.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <utility>

#include "downloadlib/CJob.h"
#include "downloadlib/base/DownloadLibTypes.h"
#include "downloadlib/base/ServiceLog.h"
#include "downloadlib/direct/DirectRouteSupport.h"
#include "downloadlib/http/HttpExchange.h"
#include "downloadlib/rules/TransferRules.h"
#include "sys/Clock.h"
#include "sys/File.h"

namespace {

// Whether an earlier run's record holds a file of the job that is still in its
// folder: only then is there anything to continue.
bool leavesFilesToContinue(const CJob& job, const std::vector<DirectResumeFile>& earlier) {
  for (const std::unique_ptr<JobFileEntry>& file : job.Files()) {
    if (!file) continue;
    const DirectResumeFile* recorded = directresume::Find(earlier, file->url, file->folder, file->name);
    // A record without progress does not count, nor does a file that is missing or empty on disk,
    // even when it was recorded as complete.
    if (recorded && (recorded->done > 0 || recorded->complete) &&
        sys::fileSize(transferrules::localPath(file->folder, file->name)) > 0) {
      return true;
    }
  }
  return false;
}

// Rounds down, so 999 of 1000 gives 99 and 100 appears only when done reaches total. A total of
// zero or less gives 0 instead of a division by zero.
int32_t percentOf(int64_t done, int64_t total) {
  if (done <= 0 || total <= 0) return 0;
  return static_cast<int32_t>(done * 100 / total);
}

}  // namespace

CPlatFormDownloader::CPlatFormDownloader(IJobDownloadEventListener* manager)
    : CJobDownloader(manager), reporter_(std::make_unique<CPlatformReporter>()) {}

CPlatFormDownloader::~CPlatFormDownloader() {
  auto guard = httpexchange::LockLibrary();
  while (!entries_.empty()) DestroyEntry(entries_.back().get());
  reporter_.reset();
  servicelog::WriteLine("[MeshloadLib] CPlatFormDownloader Destroy");
}

PlatformJobEntry* CPlatFormDownloader::Entry(const CJob* job) const {
  for (const std::unique_ptr<PlatformJobEntry>& entry : entries_) {
    if (entry->job == job) return entry.get();
  }
  return nullptr;
}

// Compares addresses only and never reads through the argument, so it can be asked about a context
// whose entry has already been destroyed.
bool CPlatFormDownloader::Owns(const PlatformJobEntry* entry) const {
  return entry && std::any_of(entries_.begin(), entries_.end(),
                              [entry](const std::unique_ptr<PlatformJobEntry>& e) { return e.get() == entry; });
}

int CPlatFormDownloader::Start(CJob* job) {
  if (Entry(job)) return LIB_ERR_FAILED;
  if (NetworkDown()) return LIB_ERR_NETWORK_DOWN;
  auto guard = httpexchange::LockLibrary();
  servicelog::WriteLine("[MeshloadLib] CPlatFormDownloader Begin");
  auto owned = std::make_unique<PlatformJobEntry>();
  PlatformJobEntry* entry = owned.get();
  entry->job = job;
  // Listed before the check starts, because StartCheck can report inside the call and the handlers
  // ignore an entry that Owns does not find.
  entries_.push_back(std::move(owned));
  entry->checker = std::make_unique<CPlatformFileSizeChecker>();
  entry->checker->SetCheckerListener(this, entry);
  // With every size known the result comes at once, and the session with it.
  entry->checker->StartCheck(job->Files());
  // The entry may already be gone here, if the check ended inside the call and the host stopped
  // the job, so nothing after StartCheck may use the pointer.
  return LIB_OK;
}

void CPlatFormDownloader::Stop(CJob* job) {
  auto guard = httpexchange::LockLibrary();
  PlatformJobEntry* entry = Entry(job);
  if (!entry) return;
  // The report reads its figures from the session, so it has to go out before the entry is
  // destroyed.
  SendTrafficReport(entry);
  DestroyEntry(entry);
}

void CPlatFormDownloader::Tick(CJob* job) {
  CheckNetworkState(job);
  // Looked up after the network check, whose notice can let the host stop the job. During the size
  // check there is no session yet and nothing to adjust.
  if (PlatformJobEntry* entry = Entry(job); entry && entry->session) entry->session->FollowReceiveLimit();
}

void CPlatFormDownloader::DestroyEntry(PlatformJobEntry* entry) {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [entry](const std::unique_ptr<PlatformJobEntry>& e) { return e.get() == entry; });
  if (it == entries_.end()) return;
  // Order matters: the entry leaves the list first, then the listeners are cut, and only then are
  // checker and session destroyed. An event raised during the teardown reaches nobody, and a
  // nested lookup no longer finds the entry.
  std::unique_ptr<PlatformJobEntry> owned = std::move(*it);
  entries_.erase(it);
  if (owned->checker) owned->checker->SetCheckerListener(nullptr, nullptr);
  if (owned->session) owned->session->SetSessionListener(nullptr, nullptr);
  owned->checker.reset();
  owned->session.reset();
}

void CPlatFormDownloader::SendTrafficReport(PlatformJobEntry* entry) {
  if (!entry->session || !reporter_) return;
  int count = 0;
  // Asked twice: without a buffer to learn the number of records, then with one of that size to
  // fill. A session with nothing to tell sends no report.
  entry->session->GetSessionReport(nullptr, &count);
  if (count <= 0) return;
  std::vector<PlatformReportRecord> records(static_cast<size_t>(count));
  entry->session->GetSessionReport(records.data(), &count);
  reporter_->Report(count, records.data());
}

void CPlatFormDownloader::UpdateProgress(PlatformJobEntry* entry) {
  JobProgressInfo progress{};
  progress.total = entry->total;
  progress.fileCount = entry->fileCount;
  const CPlatformSession* session = entry->session.get();
  if (session) {
    progress.done = session->GetSessionBytes();
    progress.filesDone = entry->filesDone;
  }
  progress.percent = percentOf(progress.done, progress.total);
  progress.elapsed = sys::now().seconds - entry->startTime;
  // Bytes an earlier run left were not received now.
  const int64_t present = entry->present + (session ? session->ResumedBytes() : 0);
  int64_t speed = 0;
  // An average since the session started, not a momentary rate. With 1000 bytes in total, 200 of
  // them present and 700 done after 10 seconds, speed is (700 - 200) / 10 = 50 and remaining is
  // 300 / 50 = 6 seconds. While speed is 0 the divisor is 1, so remaining then equals the number
  // of bytes left.
  if (progress.elapsed > 0 && progress.done > present) {
    speed = (progress.done - present) / progress.elapsed;
  }
  // This field has 32 bits and stops at INT32_MAX; speed64 carries the uncapped value, but is
  // filled only while the session has a current file.
  progress.speed = static_cast<int32_t>(std::min<int64_t>(speed, INT32_MAX));
  progress.remaining = (progress.total - progress.done) / (speed > 0 ? speed : 1);
  if (const JobFileEntry* record = session ? session->CurrentRecord() : nullptr) {
    progress.fileIndex = record->index;
    progress.fileSize = record->size;
    // The bytes of the file on disk, which a resumed request continues from.
    progress.fileDone = session->CurrentFileBytes();
    progress.speed64 = speed;
    progress.remaining2 = progress.remaining;
    progress.filePercent = percentOf(progress.fileDone, progress.fileSize);
    // strncpy writes no terminator when the name has 65 or more characters, so the one after them
    // is set by hand; longer names are cut.
    std::strncpy(progress.fileName, record->name.c_str(), 65);
    progress.fileName[65] = '\0';
  }
  ReportProgressUpdate(entry->job, progress);
}

void CPlatFormDownloader::OnSizeCheckComplete(void* context, const SizeCheckResult& result) {
  auto* entry = static_cast<PlatformJobEntry*>(context);
  if (!Owns(entry)) return;
  servicelog::WriteLine("[MeshloadLib] CPlatFormDownloader FileSizeCheck Completed");
  // Stored before anything is reported, since UpdateProgress computes from these figures.
  entry->total = result.total;
  entry->present = result.present;
  entry->fileCount = result.fileCount;
  CJob* job = entry->job;
  ReportSizeInfo(job, result.fileCount, result.total);
  // The host's callback may have stopped or deleted the job meanwhile.
  if (!Owns(entry)) return;
  entry->measuredSizes = result.measuredSizes;
  std::vector<DirectResumeFile> earlier;
  if (directresume::Load(directresume::RecordPath(job->WholeKey()), &earlier) && leavesFilesToContinue(*job, earlier)) {
    // Both fields are set before the question goes out: ResumeAnswer may run inside AskResume, and
    // it ignores an entry that is not asking.
    entry->earlier = std::move(earlier);
    entry->asking = true;
    servicelog::WriteLine("[MeshloadLib] CPlatFormDownloader Resume Question");
    // The answer may come inside this call (a host callback), or later.
    job->AskResume();
    return;
  }
  StartSession(entry, {});
}

int CPlatFormDownloader::ResumeAnswer(CJob* job, uint8_t resume, uint8_t) {
  auto guard = httpexchange::LockLibrary();
  PlatformJobEntry* entry = Entry(job);
  if (!entry || !entry->asking) return LIB_OK;
  // Cleared first, so that a second answer to the same question changes nothing.
  entry->asking = false;
  std::vector<DirectResumeFile> earlier = std::move(entry->earlier);
  entry->earlier.clear();
  // A refusal also deletes the record on disk, so the files it lists are not offered again from
  // it.
  if (!resume) {
    earlier.clear();
    directresume::Remove(directresume::RecordPath(job->WholeKey()));
  }
  StartSession(entry, std::move(earlier));
  return LIB_OK;
}

void CPlatFormDownloader::StartSession(PlatformJobEntry* entry, std::vector<DirectResumeFile> earlier) {
  CJob* job = entry->job;
  if (entry->session) entry->session->SetSessionListener(nullptr, nullptr);
  entry->session = std::make_unique<CPlatformSession>();
  entry->session->SetSessionListener(this, entry);
  entry->session->SetFullSpeed(job->StartFlag());
  entry->session->SetVerifyPieces(true);
  entry->session->SetFileDigests(job->FileDigests());
  entry->session->SetResumeRecord(directresume::RecordPath(job->WholeKey()), std::move(earlier));
  // Taken before the session starts, so that progress reported from inside StartSession already
  // has a start to measure from. The checker measured copies of the job's entries, which is why
  // the sizes are handed over separately, keyed by file index.
  entry->startTime = sys::now().seconds;
  entry->session->StartSession(job->Files(), entry->measuredSizes);
}

void CPlatFormDownloader::OnSizeCheckError(void* context, int code, const char* text) {
  auto* entry = static_cast<PlatformJobEntry*>(context);
  if (!Owns(entry)) return;
  CJob* job = entry->job;
  // Job and text are taken out before the entry is destroyed, as the notice is sent only
  // afterwards. A null text becomes an empty one.
  const std::string reason = text ? text : "";
  DestroyEntry(entry);
  ReportNoticeAndRemove(job, code, reason.c_str());
}

void CPlatFormDownloader::OnSessionComplete(void* context) {
  auto* entry = static_cast<PlatformJobEntry*>(context);
  if (!Owns(entry)) return;
  SendTrafficReport(entry);
  UpdateProgress(entry);
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [entry](const std::unique_ptr<PlatformJobEntry>& e) { return e.get() == entry; });
  std::unique_ptr<PlatformJobEntry> owned = std::move(*it);
  entries_.erase(it);
  // The entry is already off the list, so a Stop made from the host's callback finds nothing to
  // destroy, while owned keeps job and session alive until this function returns.
  ReportFinish(owned->job, owned->filesDone, 0);
  if (owned->checker) owned->checker->SetCheckerListener(nullptr, nullptr);
  if (owned->session) owned->session->SetSessionListener(nullptr, nullptr);
}

void CPlatFormDownloader::OnSessionFailed(void* context, const char* text) {
  auto* entry = static_cast<PlatformJobEntry*>(context);
  if (!Owns(entry)) return;
  // Unlike after a failed size check, the entry stays listed, so a later Stop can still send the
  // traffic report.
  ReportNotice(entry->job, LIB_NOTICE_JOB_FAILED, text);
}

void CPlatFormDownloader::OnFileComplete(void* context, const JobFileEntry& record) {
  auto* entry = static_cast<PlatformJobEntry*>(context);
  if (!Owns(entry)) return;
  const std::string fullPath = transferrules::localPath(record.folder, record.name);
  entry->job->MarkNameDone(fullPath);
  // The digest comes with the session's record and is carried over to the job's own entry, found
  // by its path; without such an entry it is dropped.
  if (JobFileEntry* file = entry->job->FindFile(CJob::MakeFileKey(fullPath))) file->sha256 = record.sha256;
  // Counted before the update, so the progress sent for this file already includes it.
  // OnSessionComplete passes the same counter on with the finish.
  ++entry->filesDone;
  UpdateProgress(entry);
  ReportFileDone(entry->job, fullPath, record.url);
}

void CPlatFormDownloader::OnSessionProgress(void* context) {
  auto* entry = static_cast<PlatformJobEntry*>(context);
  if (Owns(entry)) UpdateProgress(entry);
}

void CPlatFormDownloader::OnFileOpened(const char* fullPath, void* context) {
  auto* entry = static_cast<PlatformJobEntry*>(context);
  if (Owns(entry) && fullPath) entry->job->AddNameMark(fullPath);
}

void CPlatFormDownloader::OnSessionNotice(void* context, int code, const char* url) {
  auto* entry = static_cast<PlatformJobEntry*>(context);
  if (!Owns(entry)) return;
  // A write that failed part-way still put bytes on disk; the host reads the
  // progress when it handles the notice.
  UpdateProgress(entry);
  ReportNotice(entry->job, code, url);
}
