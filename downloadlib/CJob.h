// A job: one batch of files the host wants downloaded, with the records and queues
// the host reads back.
//
// The job manager creates and owns every job; a route holds a job (uncounted) from
// its start until it stops, finishes or removes it. Every operation runs under the
// library lock: the host's through the job manager, the routes' on the worker
// thread. Events are raised through the job's copy of the host's event target
// (HostEvents), with the job's handle as parameter.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "downloadlib/HostEvents.h"
#include "downloadlib/JobFileEntry.h"
#include "downloadlib/base/DownloadLibTypes.h"

class CJob {
 public:
  enum State : int { kStopped = 0, kRunning = 1, kFinished = 2 };

  // A name the direct route opened (mark 0) and completed (mark 1).
  struct NameMark {
    std::string name;
    uint8_t mark = 0;
  };

  // jobId: the manager's running number; handle: the opaque value the host sees.
  CJob(int jobId, LibJobHandle handle);
  virtual ~CJob();

  CJob(const CJob&) = delete;
  CJob& operator=(const CJob&) = delete;

  // The lookup key of a file from its full path (folder + name): "\\" read as
  // "/", letters in lower case.
  static std::string MakeFileKey(std::string_view path);

  // --- Set-up by the job manager ---

  // Keeps the first three characters (null: none).
  void SetCode(const char* text);
  // Keeps the first 32 characters as the key, and the whole text apart (null:
  // none).
  void SetKey(const char* text);
  void SetEngineFlag() { engineFlag_ = 1; }
  // The route takes the SHA-256 of every file it writes (LibGetFileSha256).
  void SetFileDigests() { fileDigests_ = true; }
  bool FileDigests() const { return fileDigests_; }
  void SetStartFlag(int value) { startFlag_ = value; }
  // Where events go (kept as a copy).
  void SetEvents(const HostEvents& events) { events_ = events; }
  // Adds a file: LIB_ERR_FAILED unless the job is stopped, LIB_ERR_NO_URL
  // without URL, LIB_ERR_NO_FOLDER without folder, LIB_ERR_FAILED when the job
  // already has the folder + name (ignoring case), else LIB_OK. Without a name,
  // the text after the URL's last separator is used.
  int AddFile(const char* url, const char* folder, const char* name, int64_t size, int64_t options);
  int FileCount() const { return static_cast<int>(files_.size()); }

  // --- Host queries (through the job manager) ---

  void CopyProgress(JobProgressInfo* out) const { *out = progress_; }
  void CopyTransfer(JobTransferInfo* out) const { *out = transfer_; }
  // Moves the oldest file-done record out; leaves *out alone when there is none.
  void PopFileDone(FileDoneInfo* out);
  // One-shot records: copied out and discarded; *out untouched when absent.
  void TakeFinishInfo(JobFinishInfo* out);
  void TakeSizeInfo(JobSizeInfo* out);
  // Length + 1 of the oldest notice's text, or 0 (empty queue, or no text).
  int NoticeLength() const;
  // Moves the oldest notice out; code LIB_NOTICE_NONE when the queue is empty.
  // The text is copied only when both it and out->text exist.
  void PopNotice(JobNotice* out);

  // --- Event operations (routes, worker thread) ---

  // Only while running and before the first byte: keeps the record, raises
  // LIB_EVENT_JOB_SIZE_INFO.
  void ReportSizeInfo(int fileCount, int64_t totalSize);
  // Only while running and once a byte arrived: raises LIB_EVENT_JOB_PROGRESS.
  void ReportProgress();
  // Replaces the progress record; no event.
  void UpdateProgress(const JobProgressInfo& record) { progress_ = record; }
  // Marks the file named by its key done, queues "prefix,detail" (detail = key
  // when empty) and raises LIB_EVENT_FILE_DONE; nothing for an unknown or
  // already done file.
  void ReportFileDone(std::string_view pathKey, std::string_view detail, std::string_view prefix);
  // Raises a last LIB_EVENT_JOB_PROGRESS, ends the job, keeps the finish record
  // and raises LIB_EVENT_JOB_FINISHED.
  void ReportFinish(int filesDone, int result);
  // Queues a notice (text may be null) and raises LIB_EVENT_JOB_NOTICE.
  void QueueNotice(int code, const char* text);
  // Raises LIB_EVENT_ASK_RESUME.
  void AskResume();

  // --- Read and updated by the routes ---

  LibJobHandle Handle() const { return handle_; }
  int JobId() const { return jobId_; }
  int State() const { return state_; }
  void SetState(int state) { state_ = state; }
  int StartFlag() const { return startFlag_; }
  uint8_t EngineFlag() const { return engineFlag_; }
  const char* Code() const { return code_; }
  const char* Key() const { return key_; }
  // The key as the host gave it, not cut: two keys that share their first 32
  // characters are still two jobs' keys.
  const std::string& WholeKey() const { return wholeKey_; }
  int EngineJobId() const { return engineJobId_; }
  void SetEngineJobId(int id) { engineJobId_ = id; }
  const JobProgressInfo& Progress() const { return progress_; }
  void SetTransfer(const JobTransferInfo& transfer) { transfer_ = transfer; }
  const std::string& LastFolder() const { return lastFolder_; }
  const std::vector<std::unique_ptr<JobFileEntry>>& Files() const { return files_; }
  JobFileEntry* FindFile(std::string_view pathKey);
  void AddNameMark(std::string_view name) { nameMarks_.push_back({std::string(name), 0}); }
  void MarkNameDone(std::string_view name);
  const std::vector<NameMark>& NameMarks() const { return nameMarks_; }

 private:
  struct Notice {
    int code;
    std::optional<std::string> text;
  };

  void Raise(int event);

  std::vector<std::unique_ptr<JobFileEntry>> files_;
  std::unordered_map<std::string, JobFileEntry*> fileIndex_;
  int state_ = kStopped;
  int startFlag_ = 1;
  JobProgressInfo progress_{};
  JobTransferInfo transfer_{};
  char code_[4] = {};
  char key_[33] = {};
  std::string wholeKey_;
  bool fileDigests_ = false;
  HostEvents events_;
  std::optional<JobSizeInfo> sizeInfo_;
  std::optional<JobFinishInfo> finishInfo_;
  int jobId_;
  LibJobHandle handle_;
  int engineJobId_ = 0;
  std::vector<NameMark> nameMarks_;
  std::deque<FileDoneInfo> fileDoneQueue_;
  std::deque<Notice> noticeQueue_;
  int fileDoneSequence_ = 0;
  uint8_t engineFlag_ = 0;
  std::string lastFolder_;
};
