/*
 * Keeps a job's files, its state and the records its events refer to. Files enter through AddFile
 * while the job is stopped. The report methods store a record first and raise the matching event
 * second, so a host callback that reads back at once finds it. File-done records and notices queue
 * up in order, while the size and finish records are single slots that a newer one replaces.
 */
#include "downloadlib/CJob.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sys/Paths.h"
#include "sys/Text.h"

namespace {


}  // namespace

CJob::CJob(int jobId, LibJobHandle handle) : jobId_(jobId), handle_(handle) {}

CJob::~CJob() = default;

// Folds A to Z only, so the bytes of other letters stay as they are and the result does not depend
// on a locale: "D:\Maps\A.PK3" becomes "d:/maps/a.pk3".
std::string CJob::MakeFileKey(std::string_view path) {
  std::string key = sys::normalizeSeparators(path);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

void CJob::SetCode(const char* text) {
  // The zeroed last byte terminates a longer text, as strncpy adds no terminator when it fills its
  // count.
  std::memset(code_, 0, sizeof code_);
  if (text) std::strncpy(code_, text, sizeof code_ - 1);
}

void CJob::SetKey(const char* text) {
  std::memset(key_, 0, sizeof key_);
  if (text) std::strncpy(key_, text, sizeof key_ - 1);
  wholeKey_ = text ? text : "";
}

int CJob::AddFile(const char* url, const char* folder, const char* name, int64_t size, int64_t options) {
  if (state_ != kStopped) return LIB_ERR_FAILED;
  if (!url || !*url) return LIB_ERR_NO_URL;
  if (!folder || !*folder) return LIB_ERR_NO_FOLDER;

  const std::string_view trimmedUrl = sys::trimmed(url);
  std::string fileName;
  if (name && *name) {
    fileName = name;
  } else {
    // A name taken from the URL is the last component with either separator, so a
    // "\\" in a server's URL can never lead the file out of its folder.
    const size_t slash = trimmedUrl.find_last_of("/\\");
    if (slash != std::string_view::npos) fileName = trimmedUrl.substr(slash + 1);
  }

  std::string folderText = sys::normalizeSeparators(folder);
  if (folderText.back() != '/') folderText += '/';
  lastFolder_ = folderText;

  // Folder "D:\Maps" and a URL ending in "/f/A.zip" give the name "A.zip" and the key
  // "d:/maps/a.zip". A second file with that key is refused, though lastFolder_ has been set by
  // then.
  std::string key = MakeFileKey(folderText + fileName);
  if (fileIndex_.count(key)) return LIB_ERR_FAILED;

  auto entry = std::make_unique<JobFileEntry>();
  entry->index = FileCount();
  entry->url = trimmedUrl;
  entry->folder = std::move(folderText);
  entry->name = std::move(fileName);
  std::strncpy(entry->key, key_, sizeof entry->key - 1);
  entry->size = size;
  entry->options = options;
  // The index holds plain pointers to entries owned by files_; they stay valid when the vector
  // grows because each entry is its own heap object.
  fileIndex_.emplace(std::move(key), entry.get());
  files_.push_back(std::move(entry));
  return LIB_OK;
}

JobFileEntry* CJob::FindFile(std::string_view pathKey) {
  auto it = fileIndex_.find(MakeFileKey(pathKey));
  return it == fileIndex_.end() ? nullptr : it->second;
}

void CJob::MarkNameDone(std::string_view name) {
  for (NameMark& mark : nameMarks_) {
    if (mark.name == name) mark.mark = 1;
  }
}

void CJob::PopFileDone(FileDoneInfo* out) {
  if (fileDoneQueue_.empty()) return;
  *out = fileDoneQueue_.front();
  fileDoneQueue_.pop_front();
}

void CJob::TakeFinishInfo(JobFinishInfo* out) {
  if (!finishInfo_) return;
  *out = *finishInfo_;
  finishInfo_.reset();
}

void CJob::TakeSizeInfo(JobSizeInfo* out) {
  if (!sizeInfo_) return;
  *out = *sizeInfo_;
  sizeInfo_.reset();
}

int CJob::NoticeLength() const {
  if (noticeQueue_.empty() || !noticeQueue_.front().text) return 0;
  // The added 1 is for the terminator, so an empty text gives 1 and a missing one 0.
  return static_cast<int>(noticeQueue_.front().text->size()) + 1;
}

void CJob::PopNotice(JobNotice* out) {
  if (noticeQueue_.empty()) {
    out->code = LIB_NOTICE_NONE;
    return;
  }
  const Notice& notice = noticeQueue_.front();
  out->code = notice.code;
  // The buffer must hold NoticeLength() bytes, terminator included, and that length has to be
  // asked before this call drops the notice.
  if (notice.text && out->text) std::memcpy(out->text, notice.text->c_str(), notice.text->size() + 1);
  noticeQueue_.pop_front();
}

void CJob::Raise(int event) { events_.Raise(event, handle_); }

void CJob::ReportSizeInfo(int fileCount, int64_t totalSize) {
  if (state_ != kRunning || progress_.done != 0) return;
  sizeInfo_ = JobSizeInfo{fileCount, totalSize};
  Raise(LIB_EVENT_JOB_SIZE_INFO);
}

void CJob::ReportProgress() {
  if (state_ != kRunning || progress_.done == 0) return;
  Raise(LIB_EVENT_JOB_PROGRESS);
}

void CJob::ReportFileDone(std::string_view pathKey, std::string_view detail, std::string_view prefix) {
  JobFileEntry* entry = FindFile(pathKey);
  if (!entry || entry->state == JobFileEntry::kReportedDone) return;
  entry->state = JobFileEntry::kReportedDone;
  if (detail.empty()) detail = pathKey;
  FileDoneInfo info{};
  info.fileCount = progress_.fileCount;
  info.sequence = ++fileDoneSequence_;
  // snprintf cuts a text too long for the record and still terminates it.
  std::snprintf(info.text, sizeof info.text, "%.*s,%.*s", static_cast<int>(prefix.size()), prefix.data(),
                static_cast<int>(detail.size()), detail.data());
  fileDoneQueue_.push_back(info);
  Raise(LIB_EVENT_FILE_DONE);
}

void CJob::ReportFinish(int filesDone, int result) {
  // Worked out before the state changes; ReportProgress could not send this event afterwards, as
  // it needs a running job.
  const bool lastProgress = state_ == kRunning && progress_.done != 0;
  state_ = kFinished;
  finishInfo_ = JobFinishInfo{FileCount(), filesDone, result};
  // The callback of the progress event may delete this job; the end is still
  // announced, to the target copied before.
  const HostEvents events = events_;
  const LibJobHandle handle = handle_;
  if (lastProgress) events.Raise(LIB_EVENT_JOB_PROGRESS, handle);
  events.Raise(LIB_EVENT_JOB_FINISHED, handle);
}

void CJob::QueueNotice(int code, const char* text) {
  noticeQueue_.push_back({code, text ? std::optional<std::string>(text) : std::nullopt});
  Raise(LIB_EVENT_JOB_NOTICE);
}

void CJob::AskResume() { Raise(LIB_EVENT_ASK_RESUME); }
