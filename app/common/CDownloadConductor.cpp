#include "app/common/CDownloadConductor.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <span>
#include <string_view>
#include <utility>

#include "app/common/PublishedChecksums.h"
#include "downloadlib/base/Sha256Digest.h"
#include "downloadlib/update/UpdateSignature.h"
#include "sys/Clock.h"
#include "sys/HostWindow.h"
#include "sys/File.h"
#include "sys/Paths.h"

namespace {

// The text after the first comma of a finished file's record: its local path.
std::string localPathOf(const FileDoneInfo& info) {
  const std::string text(info.text, strnlen(info.text, sizeof info.text));
  const size_t comma = text.find(',');
  return comma == std::string::npos ? text : text.substr(comma + 1);
}

bool endsWithExe(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.size() - dot != 4) return false;
  std::string extension = path.substr(dot);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return extension == ".exe";
}

}  // namespace

CDownloadConductor::CDownloadConductor(IDownloadLibrary& library, IDownloadPresenter& presenter,
                                       DownloadFailureRule rule)
    : library_(library), presenter_(presenter), rule_(rule) {}

bool CDownloadConductor::Begin(sys::HostWindow* window, const std::string& listUrl) {
  listUrl_ = listUrl;
  window_ = window;
  const int started = library_.LibInitialize(window, nullptr, nullptr);
  started_ = started == LIB_OK;
  if (!started_) {
    Report(DownloadFailure::LibraryNotStarted, "LibInitialize", started);
    if (rule_ == DownloadFailureRule::EndAtFirst) return false;
  }
  if (const int asked = library_.LibDownloadData(listUrl.c_str()); asked != LIB_OK) {
    Report(DownloadFailure::ListNotRequested, "LibDownloadData", asked);
    return false;
  }
  return true;
}

void CDownloadConductor::Finish() {
  StopReadingFiles();
  StopJob();
  // The library stays in place after a failed start and must be finalised all the
  // same; only a library that ran can fail to end.
  const int finalized = library_.LibFinalize();
  if (started_ && finalized != LIB_OK) Report(DownloadFailure::LibraryCallFailed, "LibFinalize", finalized);
  started_ = false;
}

CDownloadConductor::~CDownloadConductor() { StopReadingFiles(); }

void CDownloadConductor::OnLibraryEvent(int code, intptr_t param) {
  if (LibIsJobEvent(code) && (param == 0 || param != job_)) return;
  switch (code) {
    case kFileCheckProgressEvent:
      OnReadingProgress();
      break;
    case kFileCheckDoneEvent:
      OnReadingDone();
      break;
    case LIB_EVENT_JOB_SIZE_INFO:
      OnJobSizeInfo();
      break;
    case LIB_EVENT_JOB_PROGRESS:
      OnProgress();
      break;
    case LIB_EVENT_FILE_DONE:
      OnFileDone();
      break;
    case LIB_EVENT_JOB_FINISHED:
      OnJobFinished();
      break;
    case LIB_EVENT_JOB_NOTICE:
      OnNotice();
      break;
    case LIB_EVENT_DATA_DONE:
      if (fetching_ == Fetching::List) {
        OnListData();
      } else {
        OnPublishedData();
      }
      break;
    case LIB_EVENT_DATA_FAILED:
      if (fetching_ == Fetching::List) {
        Report(DownloadFailure::ListNotFetched);
      } else {
        EndNotAsPublished(std::string(fetching_ == Fetching::Checksums ? publishedsums::kChecksumsName
                                                                       : publishedsums::kSignatureName) +
                          ": cannot be fetched from " + publishedsums::FolderOf(listUrl_));
      }
      break;
    case LIB_EVENT_ASK_RESUME:
      OnAskResume();
      break;
    case LIB_EVENT_SIZE_CHECK_DONE:
      OnSizeKnown();
      break;
    case LIB_EVENT_ENGINE_UPDATE_SIZE:
    case LIB_EVENT_ENGINE_UPDATE_PROGRESS:
    case LIB_EVENT_ENGINE_UPDATE_DONE:
    case LIB_EVENT_ENGINE_UPDATE_FAILED:
    case LIB_EVENT_ENGINE_PATH_FAILED:
      OnEngineEvent(code);
      break;
    case LIB_EVENT_SIZE_CHECK_FAILED: {
      // The event carries no text: the library keeps the failed URL and why.
      DownloadFailureReport failure;
      failure.what = DownloadFailure::SizeCheckFailed;
      char text[1024];
      if (library_.LibGetSizeCheckFailure(text, static_cast<int32_t>(sizeof text)) == LIB_OK) failure.line = text;
      Report(std::move(failure));
      break;
    }
    default:
      break;
  }
}

// ---- The list and the size check --------------------------------------------------

void CDownloadConductor::OnListData() {
  std::string data;
  const bool read = ReadList(&data);
  if (!read && rule_ == DownloadFailureRule::EndAtFirst) return;

  DownloadList list = ParseDownloadList(data);
  // The bytes are not needed any more; a large list should not be held twice.
  std::string().swap(data);
  lines_ = std::move(list.lines);
  if (list.status == DownloadListStatus::LineTooLong) {
    Report(DownloadFailure::ListLineTooLong);
    return;
  }
  if (lines_.empty()) {
    // A list that could not be read was reported as such already.
    if (read) Report(DownloadFailure::ListEmpty);
    if (rule_ == DownloadFailureRule::EndAtFirst) return;
  }
  StartSizeCheck();
}

bool CDownloadConductor::ReadList(std::string* data) {
  int64_t size = 0;
  // The library answers a failure when the list has no bytes: that is an empty
  // list, which the caller reports.
  if (library_.LibGetDataSize(&size) != LIB_OK || size <= 0) return true;
  // The library holds lists to the same bound; refusing here as well keeps an
  // allocation of whatever size it reports from ever being tried.
  bool allocated = size <= static_cast<int64_t>(kMaxDownloadListBytes);
  if (allocated) {
    try {
      data->resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
      allocated = false;
    }
  }
  if (!allocated) {
    DownloadFailureReport failure;
    failure.what = DownloadFailure::ListTooLarge;
    failure.bytes = size;
    Report(std::move(failure));
    return false;
  }
  DataBuffer buffer{data->data(), size};
  if (const int copied = library_.LibGetData(&buffer); copied != LIB_OK) {
    // A buffer of zeros is no list.
    data->clear();
    Report(DownloadFailure::ListUnreadable, "LibGetData", copied);
    return false;
  }
  return true;
}

void CDownloadConductor::StartSizeCheck() {
  for (const DownloadListLine& line : lines_) {
    if (const int added = library_.LibAddSizeCheckUrl(line.c_str()); added != LIB_OK) {
      Report(DownloadFailure::SizeCheckUrlRefused, "LibAddSizeCheckUrl", added, line);
      if (rule_ == DownloadFailureRule::EndAtFirst) return;
    }
  }
  if (const int started = library_.LibStartSizeCheck(); started != LIB_OK) {
    Report(DownloadFailure::SizeCheckNotStarted, "LibStartSizeCheck", started);
  }
}

void CDownloadConductor::OnSizeKnown() {
  int64_t total = 0;
  if (const int read = library_.LibGetCheckedTotalSize(&total); read != LIB_OK) {
    Report(DownloadFailure::SizeCheckFailed, "LibGetCheckedTotalSize", read);
    return;
  }
  checkedTotal_ = total;
  presenter_.OnSizeKnown(total);
}

bool CDownloadConductor::CheckFreeSpace(const std::string& folder) {
  // The route checks each file again as it goes, but a run that cannot fit should
  // not begin at all. Files of an earlier run are emptied when the job opens
  // them, so their space counts as free.
  int64_t free = sys::freeBytes(folder);
  if (free < 0) return true;
  for (const DownloadListLine& line : lines_) {
    const size_t slash = line.find_last_of("/\\");
    if (slash == std::string::npos || slash + 1 == line.size()) continue;
    free += std::max<int64_t>(sys::fileSize(folder + line.substr(slash + 1)), 0);
  }
  if (free >= checkedTotal_) return true;
  DownloadFailureReport failure;
  failure.what = DownloadFailure::NotEnoughSpace;
  failure.bytes = checkedTotal_;
  failure.freeBytes = free;
  Report(std::move(failure));
  return false;
}

// ---- The job ----------------------------------------------------------------------

bool CDownloadConductor::StartJob(const std::string& folder, uint8_t startFlag) {
  if (job_ || finished_) return false;
  folder_ = folder;
  startFlag_ = startFlag;
  checking_ = false;
  digests_.clear();
  return StartJobOf(lines_);
}

bool CDownloadConductor::FolderHoldsGame(const std::string& folder) const {
  if (lines_.empty()) return false;
  for (const DownloadListLine& line : lines_) {
    const size_t slash = line.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? line : line.substr(slash + 1);
    if (name.empty() || !sys::fileExists(sys::joinPath(folder, name))) return false;
  }
  return true;
}

bool CDownloadConductor::StartCheck(const std::string& folder, uint8_t startFlag) {
  if (!StartJob(folder, startFlag)) return false;
  checking_ = true;
  return true;
}

bool CDownloadConductor::StartJobOf(const std::vector<DownloadListLine>& lines) {
  const std::string& folder = folder_;
  const uint8_t startFlag = startFlag_;
  donePaths_.clear();
  rate_.Reset();
  givenBack_ = false;
  if (const int set = library_.LibSetEngineString(folder.c_str()); set != LIB_OK) {
    Report(DownloadFailure::JobNotStarted, "LibSetEngineString", set);
    return false;
  }
  LibJobHandle job = 0;
  if (const int created = library_.LibCreateJob(&job, nullptr, folder.c_str()); created != LIB_OK) {
    Report(DownloadFailure::JobNotStarted, "LibCreateJob", created);
    return false;
  }
  job_ = job;
  if (const int flagged = library_.LibSetJobEngineFlag(job_); flagged != LIB_OK) {
    StopJob();
    Report(DownloadFailure::JobNotStarted, "LibSetJobEngineFlag", flagged);
    return false;
  }
  // For the publisher's check. A library that takes no digests costs a reading
  // of the files, not the job.
  if (!publisherKey_.empty()) (void)library_.LibSetJobFileDigests(job_);
  for (const DownloadListLine& line : lines) {
    if (const int added = library_.LibAddFile(job_, line.c_str(), folder.c_str(), nullptr, -1, 1); added != LIB_OK) {
      StopJob();
      Report(DownloadFailure::FileRefused, "LibAddFile", added, line);
      return false;
    }
  }
  if (const int started = library_.LibStartJob(job_, startFlag); started != LIB_OK) {
    StopJob();
    Report(DownloadFailure::JobNotStarted, "LibStartJob", started);
    return false;
  }
  return true;
}

void CDownloadConductor::StopJob() {
  if (!job_) return;
  const LibJobHandle job = std::exchange(job_, 0);
  donePaths_.clear();
  rate_.Reset();
  // The stop answers whether a route still held the job, which none does after
  // the job's end or before its start; the delete is what must succeed.
  library_.LibStopJob(job, 0);
  if (const int deleted = library_.LibDeleteJob(job); deleted != LIB_OK) {
    Report(DownloadFailure::LibraryCallFailed, "LibDeleteJob", deleted);
  }
}

void CDownloadConductor::GiveUpJob(const char* call, int result) {
  StopJob();
  Report(DownloadFailure::LibraryCallFailed, call, result);
}

template <class Record>
bool CDownloadConductor::QueryJob(const char* call, int (IDownloadLibrary::*query)(LibJobHandle, Record*),
                                  Record* record) {
  const int answer = (library_.*query)(job_, record);
  if (answer == LIB_OK) return true;
  GiveUpJob(call, answer);
  return false;
}

void CDownloadConductor::OnJobSizeInfo() {
  JobSizeInfo info{};
  if (!QueryJob("LibGetJobSizeInfo", &IDownloadLibrary::LibGetJobSizeInfo, &info)) return;
  presenter_.OnJobSizeInfo(info);
  // Both routes tell the size once they hold the job; only a ready engine's
  // telling means the engine took it.
  if (engine_ == EngineRoute::Ready && job_ && !givenBack_) ReportEngine(EngineStep::TookJob);
}

void CDownloadConductor::OnEngineEvent(int code) {
  // After the engine route has gone, nothing of it is news any more.
  if (engine_ == EngineRoute::Gone) return;
  switch (code) {
    case LIB_EVENT_ENGINE_UPDATE_SIZE:
    case LIB_EVENT_ENGINE_UPDATE_PROGRESS: {
      EngineStatus status;
      status.step = EngineStep::Updating;
      // The events carry no numbers: a library without them still tells the step.
      library_.LibGetEngineUpdateProgress(&status.updateDone, &status.updateSize);
      presenter_.OnEngineStatus(status);
      break;
    }
    case LIB_EVENT_ENGINE_UPDATE_DONE:
      engine_ = EngineRoute::Ready;
      ReportEngine(EngineStep::Starting);
      break;
    case LIB_EVENT_ENGINE_UPDATE_FAILED:
    case LIB_EVENT_ENGINE_PATH_FAILED: {
      engine_ = EngineRoute::Gone;
      EngineStatus status;
      status.step = EngineStep::Unavailable;
      status.reason = code == LIB_EVENT_ENGINE_UPDATE_FAILED ? EngineUnavailableReason::UpdateFailed
                                                             : EngineUnavailableReason::FolderUnusable;
      presenter_.OnEngineStatus(status);
      break;
    }
    default:
      break;
  }
}

void CDownloadConductor::ReportEngine(EngineStep step) {
  EngineStatus status;
  status.step = step;
  presenter_.OnEngineStatus(status);
}

void CDownloadConductor::OnProgress() {
  JobProgressInfo info{};
  if (!QueryJob("LibGetJobProgress", &IDownloadLibrary::LibGetJobProgress, &info)) return;
  // The shown speed and time left come from the bytes done, whichever route
  // reports them; the route's own speed stands only until there is a sample.
  const sys::CalendarTime now = sys::now();
  const RateEstimate estimate =
      rate_.Add(static_cast<double>(now.seconds) + now.milliseconds / 1000.0, info.done, info.total);
  if (estimate.bytesPerSecond >= 0) {
    info.speed = static_cast<int32_t>(std::min<double>(estimate.bytesPerSecond, INT32_MAX));
  }
  info.remaining = estimate.remainingSeconds;
  presenter_.OnJobProgress(info);
}

void CDownloadConductor::OnFileDone() {
  FileDoneInfo info{};
  if (!QueryJob("LibPopFileDone", &IDownloadLibrary::LibPopFileDone, &info)) return;
  const std::string path = localPathOf(info);
  donePaths_.push_back(path);
  // For the publisher's check: the digest the library took while writing the
  // file, when it took one.
  char hex[72] = {};
  if (!publisherKey_.empty() &&
      library_.LibGetFileSha256(job_, path.c_str(), hex, static_cast<int32_t>(sizeof hex)) == LIB_OK) {
    digests_[path] = hex;
  } else {
    digests_.erase(path);
  }
  // Later matches replace earlier ones.
  if (lines_.size() == 1 || endsWithExe(path)) installerPath_ = path;
  presenter_.OnFileDone(path);
}

void CDownloadConductor::OnJobFinished() {
  JobFinishInfo info{};
  if (!QueryJob("LibGetJobFinish", &IDownloadLibrary::LibGetJobFinish, &info)) return;
  // Only a summary: a library that cannot tell it leaves zeros, not a failure.
  JobTransferInfo transfer{};
  if (library_.LibGetJobTransfer(job_, &transfer) != LIB_OK) transfer = JobTransferInfo{};
  // The files stay counted for the judgement and the front end's summary.
  std::vector<std::string> done = std::move(donePaths_);
  StopJob();
  donePaths_ = std::move(done);
  if (refetching_) {
    refetching_ = false;
    if (info.result != 0) {
      EndNotAsPublished("fetching the differing files again ended with code " + std::to_string(info.result));
      return;
    }
    CheckPublishedFiles();
    return;
  }
  DownloadOutcome outcome = Judge(info);
  outcome.transfer = transfer;
  if (outcome.verdict != DownloadVerdict::Complete || publisherKey_.empty()) {
    EndFlow(std::move(outcome));
    return;
  }
  pending_ = std::move(outcome);
  checkedPaths_ = donePaths_;
  FetchPublished(publishedsums::kChecksumsName);
}

void CDownloadConductor::EndFlow(DownloadOutcome outcome) {
  finished_ = true;
  presenter_.OnJobFinished(outcome);
}

void CDownloadConductor::EndNotAsPublished(std::string reason) {
  DownloadOutcome outcome = pending_;
  outcome.verdict = DownloadVerdict::NotAsPublished;
  outcome.reason = std::move(reason);
  donePaths_ = checkedPaths_;
  // Nothing that was checked and found wanting may be started.
  installerPath_.clear();
  EndFlow(std::move(outcome));
}

// ---- The publisher's check ---------------------------------------------------------

void CDownloadConductor::FetchPublished(const char* name) {
  fetching_ = std::string_view(name) == publishedsums::kChecksumsName ? Fetching::Checksums : Fetching::Signature;
  const std::string url = publishedsums::FolderOf(listUrl_) + name;
  if (const int asked = library_.LibDownloadData(url.c_str()); asked != LIB_OK) {
    EndNotAsPublished(std::string(name) + ": cannot be fetched from " + publishedsums::FolderOf(listUrl_) +
                      " (LibDownloadData " + std::to_string(asked) + ")");
  }
}

void CDownloadConductor::OnPublishedData() {
  int64_t size = 0;
  std::string data;
  if (library_.LibGetDataSize(&size) == LIB_OK && size > 0 && size <= static_cast<int64_t>(kMaxDownloadListBytes)) {
    data.resize(static_cast<size_t>(size));
    DataBuffer buffer{data.data(), size};
    if (library_.LibGetData(&buffer) != LIB_OK) data.clear();
  }
  if (fetching_ == Fetching::Checksums) {
    checksumsText_ = std::move(data);
    FetchPublished(publishedsums::kSignatureName);
    return;
  }
  const std::span<const uint8_t> signed_(reinterpret_cast<const uint8_t*>(checksumsText_.data()),
                                         checksumsText_.size());
  if (!UpdateSignatureValid(signed_, data, publisherKey_)) {
    EndNotAsPublished(std::string(publishedsums::kChecksumsName) + ": the publisher's signature does not verify");
    return;
  }
  checksumsTrusted_ = true;
  CheckPublishedFiles();
}

void CDownloadConductor::CheckPublishedFiles() {
  std::map<std::string, std::string> sums;
  if (!checksumsTrusted_ || !publishedsums::Parse(checksumsText_, &sums)) {
    EndNotAsPublished(std::string(publishedsums::kChecksumsName) + ": not a list of checksums");
    return;
  }
  if (!StartReadingFiles()) ComparePublished();
}

bool CDownloadConductor::StartReadingFiles() {
  StopReadingFiles();
  auto reading = std::make_unique<Reading>();
  for (const std::string& path : checkedPaths_) {
    if (digests_.count(path)) continue;
    reading->paths.push_back(path);
    reading->total += std::max<int64_t>(sys::fileSize(path), 0);
  }
  if (reading->paths.empty()) return false;
  // Without a window to come back to, the files are read here.
  if (!window_) {
    for (const std::string& path : reading->paths) digests_[path] = Sha256Digest::OfFile(path);
    return false;
  }
  reading->digests.resize(reading->paths.size());
  reading_ = std::move(reading);
  presenter_.OnFilesChecking(0, reading_->total);
  Reading* work = reading_.get();
  sys::HostWindow* window = window_;
  reader_ = std::thread([work, window] {
    std::vector<unsigned char> block(1 << 20);
    int64_t told = 0;
    for (size_t i = 0; i < work->paths.size() && !work->stop; ++i) {
      sys::File file;
      if (file.open(work->paths[i], sys::File::Mode::ReadOnly) != sys::FileError::Ok) continue;
      Sha256Digest digest;
      bool whole = true;
      while (!work->stop) {
        size_t got = 0;
        if (file.read(block.data(), block.size(), &got) != sys::FileError::Ok) whole = false;
        if (!whole || got == 0) break;
        digest.Update(block.data(), got);
        const int64_t done = work->done += static_cast<int64_t>(got);
        // About a hundred progress messages for the whole reading.
        if (done - told >= std::max<int64_t>(work->total / 100, 1 << 20)) {
          told = done;
          window->post(LIB_EVENT_MESSAGE, kFileCheckProgressEvent, 0);
        }
      }
      if (whole && !work->stop) work->digests[i] = digest.Finish();
    }
    window->post(LIB_EVENT_MESSAGE, kFileCheckDoneEvent, 0);
  });
  return true;
}

void CDownloadConductor::StopReadingFiles() {
  if (reading_) reading_->stop = true;
  if (reader_.joinable()) reader_.join();
  reading_.reset();
}

void CDownloadConductor::OnReadingProgress() {
  if (reading_) presenter_.OnFilesChecking(reading_->done, reading_->total);
}

void CDownloadConductor::OnReadingDone() {
  if (!reading_ || finished_) return;
  if (reader_.joinable()) reader_.join();
  // A file that could not be read has an empty digest, which matches no line.
  for (size_t i = 0; i < reading_->paths.size(); ++i) digests_[reading_->paths[i]] = reading_->digests[i];
  presenter_.OnFilesChecking(reading_->total, reading_->total);
  reading_.reset();
  ComparePublished();
}

void CDownloadConductor::ComparePublished() {
  std::map<std::string, std::string> sums;
  publishedsums::Parse(checksumsText_, &sums);
  std::vector<DownloadListLine> again;
  std::vector<std::string> differing;
  std::string firstReason;
  for (const std::string& path : checkedPaths_) {
    const std::string name = sys::fileNameOf(path);
    const auto sum = sums.find(name);
    if (sum == sums.end()) {
      // Fetching it again cannot put it on the publisher's list.
      EndNotAsPublished(name + ": not in the publisher's " + publishedsums::kChecksumsName);
      return;
    }
    const auto digest = digests_.find(path);
    if (digest != digests_.end() && digest->second == sum->second) continue;
    if (firstReason.empty()) {
      firstReason = name + ": SHA-256 differs from the publisher's " + publishedsums::kChecksumsName;
    }
    differing.push_back(path);
    for (const DownloadListLine& line : lines_) {
      const size_t slash = line.find_last_of("/\\");
      if (slash != std::string::npos && line.substr(slash + 1) == name) again.push_back(line);
    }
  }
  if (firstReason.empty()) {
    donePaths_ = checkedPaths_;
    EndFlow(pending_);
    return;
  }
  // A file fetched once more that still differs is not a damaged copy.
  if (refetched_ || again.empty()) {
    EndNotAsPublished(firstReason);
    return;
  }
  refetched_ = true;
  for (const std::string& path : differing) {
    sys::deleteFile(path);
    digests_.erase(path);
  }
  refetching_ = true;
  if (!StartJobOf(again)) {
    refetching_ = false;
    EndNotAsPublished(firstReason);
  }
}

DownloadOutcome CDownloadConductor::Judge(const JobFinishInfo& finish) const {
  DownloadOutcome outcome;
  outcome.finish = finish;
  outcome.filesListed = lines_.size();
  outcome.bytesAnnounced = checkedTotal_;
  for (const std::string& path : donePaths_) {
    if (sys::fileExists(path)) ++outcome.filesPresent;
    outcome.bytesOnDisk += std::max<int64_t>(sys::fileSize(path), 0);
  }
  if (finish.result != 0) {
    outcome.verdict = DownloadVerdict::EndedWithCode;
  } else if (outcome.filesPresent < outcome.filesListed) {
    outcome.verdict = DownloadVerdict::FilesMissing;
  } else if (outcome.bytesOnDisk != outcome.bytesAnnounced) {
    // The servers announced these sizes a moment ago; a file that differs is not
    // the file that was listed.
    outcome.verdict = DownloadVerdict::SizeDiffers;
  }
  return outcome;
}

void CDownloadConductor::OnNotice() {
  int length = 0;
  if (!QueryJob("LibGetNoticeLength", &IDownloadLibrary::LibGetNoticeLength, &length)) return;
  std::vector<char> text(static_cast<size_t>(std::max(length, 0)), '\0');
  JobNotice record{LIB_NOTICE_NONE, text.empty() ? nullptr : text.data()};
  if (!QueryJob("LibPopNotice", &IDownloadLibrary::LibPopNotice, &record)) return;
  if (record.code == LIB_NOTICE_ENGINE_GAVE_UP) {
    // Not a fault: the job goes on on the direct route, whose telling of the
    // size is not the engine's.
    givenBack_ = true;
    ReportEngine(EngineStep::GaveBack);
    return;
  }
  DownloadNotice notice;
  notice.code = record.code;
  if (!text.empty()) notice.text.assign(text.data(), strnlen(text.data(), text.size()));
  if (notice.code == LIB_NOTICE_DISK_FULL) {
    if (!QueryJob("LibGetRemainingSize", &IDownloadLibrary::LibGetRemainingSize, &notice.remainingBytes)) return;
    // A server that sent more than it announced leaves the job's total behind
    // its bytes on disk: no negative size is ever shown.
    if (notice.remainingBytes < 0) {
      notice.remainingBytes = 0;
      notice.largerThanAnnounced = true;
    }
    StopJob();
  }
  presenter_.OnJobNotice(notice);
}

void CDownloadConductor::OnAskResume() {
  bool resume = true;
  bool applyToAll = true;
  if (!checking_) presenter_.AskResume(&resume, &applyToAll);
  // The question may have waited for the player while the job was stopped.
  if (!job_) return;
  if (const int answered = library_.LibAnswerResume(job_, resume ? 1 : 0, applyToAll ? 1 : 0); answered != LIB_OK) {
    GiveUpJob("LibAnswerResume", answered);
  }
}

void CDownloadConductor::Report(DownloadFailure what, const char* call, int result, std::string line) {
  DownloadFailureReport failure;
  failure.what = what;
  failure.call = call;
  failure.result = result;
  failure.line = std::move(line);
  Report(std::move(failure));
}

void CDownloadConductor::Report(DownloadFailureReport failure) { presenter_.OnDownloadFailure(failure); }
