// A scripted stand-in for the download library behind the front ends' seam.
//
// It records every call as a line of text, answers the queries with the records a
// test sets, and keeps the host window the dialog registered, so a test posts
// library events exactly as the library's worker would. Job handles behave like
// the library's: queries for a job that was never created or was deleted answer
// LIB_ERR_FAILED and leave the record untouched. The calls named in `refuse`
// answer LIB_ERR_FAILED as well, for a library that fails where it should not.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/common/IDownloadLibrary.h"

namespace apptest {

// The fields are public so that a test can change a record between two events, and a query reads
// what is there at that moment. Each entry point logs itself before it decides its answer, so
// refused calls appear in `calls` too.
class FakeDownloadLibrary : public IDownloadLibrary {
 public:
  // What the entry points answer.
  int initializeResult = LIB_OK;
  int downloadDataResult = LIB_OK;
  int getDataResult = LIB_OK;
  int addSizeCheckUrlResult = LIB_OK;
  // Unset: LIB_ERR_FAILED until a URL was added, as the library does.
  std::optional<int> startSizeCheckResult;
  // Names are looked up by the calls that end in Answer or JobCall, and by LibCreateJob,
  // LibGetCheckedTotalSize and LibGetRemainingSize. Calls with a result field of their own, such
  // as LibDownloadData, do not look here.
  std::set<std::string> refuse;  // calls by name, without arguments

  // The records behind the queries.
  std::string listData;
  // What LibGetSizeCheckFailure answers; empty: no failed check.
  std::string sizeCheckFailure;
  // Lets a test announce a size that the text does not have, such as 5 GiB, without holding that
  // many bytes.
  std::optional<int64_t> dataSize;  // unset: the size of listData
  int64_t checkedTotal = 0;
  int64_t engineUpdateDone = 0;
  int64_t engineUpdateSize = 0;
  JobProgressInfo progress{};
  JobTransferInfo transfer{};
  std::deque<FileDoneInfo> filesDone;
  // Handed out once: the first successful query empties it, and a later one answers LIB_OK but
  // leaves the caller's record as it was. sizeInfo works the same way, so a test sets them again
  // for each event.
  std::optional<JobFinishInfo> finish;
  std::optional<JobSizeInfo> sizeInfo;
  std::deque<std::pair<int, std::string>> notices;  // code, text ("" = none)
  int64_t remaining = 0;
  // What LibGetFileSha256 answers by path; a path without one: LIB_ERR_FAILED.
  std::map<std::string, std::string> fileDigests;
  // Counts up and does not reuse a number, so a second job of the same fake gets 8.
  LibJobHandle nextJob = 7;

  std::vector<std::string> calls;
  // Null until LibInitialize, and still null if the host passed there is null, so Post needs a
  // real host first.
  sys::HostWindow* window = nullptr;

  // Posts a library event to the dialog, as the worker thread does.
  void Post(int event, intptr_t param) { window->post(LIB_EVENT_MESSAGE, static_cast<uintptr_t>(event), param); }

  // The text is the address and the path on disk, joined by a comma.
  void QueueFileDone(const std::string& text) {
    FileDoneInfo info{};
    // Numbers by the records still waiting: two queued in a row get 1 and 2, and one queued after
    // both were popped gets 1 again.
    info.sequence = static_cast<int32_t>(filesDone.size()) + 1;
    // The record starts zeroed and its last byte is not written, so a text that is too long is cut
    // but still ends in a zero.
    std::strncpy(info.text, text.c_str(), sizeof info.text - 1);
    filesDone.push_back(info);
  }

  // The calls that are not LibGetUserData, which the dialog makes for every event.
  std::vector<std::string> Actions() const {
    std::vector<std::string> out;
    for (const std::string& call : calls) {
      if (call != "LibGetUserData") out.push_back(call);
    }
    return out;
  }
  // The calls from index `from` on, without LibGetUserData.
  std::vector<std::string> ActionsSince(size_t from) const {
    // `from` is an index into `calls`, taken earlier from calls.size(), and not into the filtered
    // list that Actions() returns.
    std::vector<std::string> out;
    for (size_t i = from; i < calls.size(); ++i) {
      if (calls[i] != "LibGetUserData") out.push_back(calls[i]);
    }
    return out;
  }
  // Compares the whole line with its arguments: "LibDeleteJob(7)" matches, "LibDeleteJob" alone
  // does not.
  bool WasCalled(const std::string& call) const {
    for (const std::string& c : calls) {
      if (c == call) return true;
    }
    return false;
  }

  int LibInitialize(sys::HostWindow* host, LibEventCallback callback, void* user) override {
    // Pointers are logged as null or not, since their addresses would differ from run to run.
    calls.push_back(std::string("LibInitialize(") + (callback ? "callback" : "null") + ", " +
                    (user ? "user" : "null") + ")");
    // Kept even when initializeResult is a failure.
    window = host;
    return initializeResult;
  }
  int LibFinalize() override {
    calls.push_back("LibFinalize");
    return Answer("LibFinalize", LIB_OK);
  }
  void* LibGetUserData() override {
    calls.push_back("LibGetUserData");
    return nullptr;
  }
  int LibDownloadData(const char* url) override {
    calls.push_back(std::string("LibDownloadData(") + url + ")");
    return downloadDataResult;
  }
  int LibGetDataSize(int64_t* size) override {
    calls.push_back("LibGetDataSize");
    if (dataSize) {
      *size = *dataSize;
      return LIB_OK;
    }
    // With no size set, an empty list has no size to report and the call fails. A test that wants
    // a list of zero length sets dataSize or works with this failure.
    if (listData.empty()) return LIB_ERR_FAILED;
    *size = static_cast<int64_t>(listData.size());
    return LIB_OK;
  }
  int LibGetData(DataBuffer* buffer) override {
    calls.push_back("LibGetData(" + std::to_string(buffer->size) + ")");
    if (getDataResult != LIB_OK) return getDataResult;
    // The buffer must have exactly the text's length, and no closing zero is copied.
    if (!buffer->data || buffer->size != static_cast<int64_t>(listData.size())) return LIB_ERR_FAILED;
    std::memcpy(buffer->data, listData.data(), listData.size());
    return LIB_OK;
  }
  int LibAddSizeCheckUrl(const char* url) override {
    calls.push_back(std::string("LibAddSizeCheckUrl(") + url + ")");
    // Set even when the address is refused, so a caller that carries on after the refusal can
    // still start the check.
    sizeCheckUrls_ = true;
    return addSizeCheckUrlResult;
  }
  int LibStartSizeCheck() override {
    calls.push_back("LibStartSizeCheck");
    if (startSizeCheckResult) return *startSizeCheckResult;
    return sizeCheckUrls_ ? LIB_OK : LIB_ERR_FAILED;
  }
  int LibGetCheckedTotalSize(int64_t* size) override {
    calls.push_back("LibGetCheckedTotalSize");
    if (refuse.count("LibGetCheckedTotalSize")) return LIB_ERR_FAILED;
    *size = checkedTotal;
    return LIB_OK;
  }
  int LibGetSizeCheckFailure(char* text, int32_t size) override {
    calls.push_back("LibGetSizeCheckFailure");
    if (sizeCheckFailure.empty() || size < 1) return LIB_ERR_FAILED;
    // Leaves room for the closing zero: a size of 5 copies at most 4 characters.
    const size_t n = std::min(sizeCheckFailure.size(), static_cast<size_t>(size) - 1);
    std::memcpy(text, sizeCheckFailure.data(), n);
    text[n] = '\0';
    return LIB_OK;
  }
  int LibGetEngineUpdateProgress(int64_t* done, int64_t* size) override {
    calls.push_back("LibGetEngineUpdateProgress");
    *done = engineUpdateDone;
    *size = engineUpdateSize;
    return LIB_OK;
  }
  int LibCreateJob(LibJobHandle* job, const char* code, const char* key) override {
    calls.push_back(std::string("LibCreateJob(") + (code ? code : "null") + ", " + (key ? key : "null") + ")");
    // *job is read before it is written. A caller that still holds a live handle there is refused,
    // so the variable must have a value beforehand.
    if (jobs_.count(*job) || refuse.count("LibCreateJob")) return LIB_ERR_FAILED;
    *job = nextJob++;
    jobs_.insert(*job);
    return LIB_OK;
  }
  int LibSetEngineString(const char* text) override {
    calls.push_back(std::string("LibSetEngineString(") + text + ")");
    return Answer("LibSetEngineString", LIB_OK);
  }
  int LibSetJobEngineFlag(LibJobHandle job) override { return JobCall("LibSetJobEngineFlag", job); }
  int LibSetJobFileDigests(LibJobHandle job) override { return JobCall("LibSetJobFileDigests", job); }
  int LibAddFile(LibJobHandle job, const char* url, const char* folder, const char* name, int64_t size,
                 uint32_t options) override {
    calls.push_back("LibAddFile(" + std::to_string(job) + ", " + url + ", " + folder + ", " +
                    (name ? name : "null") + ", " + std::to_string(size) + ", " + std::to_string(options) + ")");
    return Answer("LibAddFile", Known(job));
  }
  int LibStartJob(LibJobHandle job, uint8_t startFlag) override {
    calls.push_back("LibStartJob(" + std::to_string(job) + ", " + std::to_string(startFlag) + ")");
    return Answer("LibStartJob", Known(job));
  }
  int LibStopJob(LibJobHandle job, int) override { return JobCall("LibStopJob", job); }
  int LibDeleteJob(LibJobHandle job) override {
    const int result = JobCall("LibDeleteJob", job);
    // The handle is forgotten even when the deletion is refused, so later queries for it fail as
    // for any deleted job.
    jobs_.erase(job);
    return result;
  }
  int LibAnswerResume(LibJobHandle job, uint8_t resume, uint8_t applyToAll) override {
    calls.push_back("LibAnswerResume(" + std::to_string(job) + ", " + std::to_string(resume) + ", " +
                    std::to_string(applyToAll) + ")");
    return Answer("LibAnswerResume", Known(job));
  }
  int LibGetRemainingSize(LibJobHandle job, int64_t* size) override {
    calls.push_back("LibGetRemainingSize(" + std::to_string(job) + ")");
    if (refuse.count("LibGetRemainingSize")) return LIB_ERR_FAILED;
    *size = remaining;
    return LIB_OK;
  }
  int LibGetJobTransfer(LibJobHandle job, JobTransferInfo* info) override {
    const int result = JobCall("LibGetJobTransfer", job);
    if (result == LIB_OK) *info = transfer;
    return result;
  }
  int LibGetJobProgress(LibJobHandle job, JobProgressInfo* info) override {
    const int result = JobCall("LibGetJobProgress", job);
    if (result == LIB_OK) *info = progress;
    return result;
  }
  int LibPopFileDone(LibJobHandle job, FileDoneInfo* info) override {
    const int result = JobCall("LibPopFileDone", job);
    // An empty queue is no failure: the answer stays LIB_OK and the caller's record is not
    // touched.
    if (result == LIB_OK && !filesDone.empty()) {
      *info = filesDone.front();
      filesDone.pop_front();
    }
    return result;
  }
  int LibGetJobFinish(LibJobHandle job, JobFinishInfo* info) override {
    const int result = JobCall("LibGetJobFinish", job);
    if (result == LIB_OK && finish) *info = *std::exchange(finish, std::nullopt);
    return result;
  }
  int LibGetJobSizeInfo(LibJobHandle job, JobSizeInfo* info) override {
    const int result = JobCall("LibGetJobSizeInfo", job);
    if (result == LIB_OK && sizeInfo) *info = *std::exchange(sizeInfo, std::nullopt);
    return result;
  }
  // The length counts the closing zero, so "abc" gives 4, while a notice without text and an empty
  // queue give 0. The notice stays queued; LibPopNotice removes it.
  int LibGetNoticeLength(LibJobHandle job, int* length) override {
    const int result = JobCall("LibGetNoticeLength", job);
    if (result != LIB_OK) return result;
    *length = notices.empty() || notices.front().second.empty() ? 0 : static_cast<int>(notices.front().second.size()) + 1;
    return LIB_OK;
  }
  int LibGetFileSha256(LibJobHandle job, const char* path, char* hex, int32_t size) override {
    const int result = JobCall("LibGetFileSha256", job);
    if (result != LIB_OK) return result;
    const auto digest = fileDigests.find(path);
    // The digest needs room for its closing zero: 64 hex digits need a size of at least 65.
    if (digest == fileDigests.end() || size <= static_cast<int32_t>(digest->second.size())) return LIB_ERR_FAILED;
    std::memcpy(hex, digest->second.c_str(), digest->second.size() + 1);
    return LIB_OK;
  }
  int LibPopNotice(LibJobHandle job, JobNotice* notice) override {
    const int result = JobCall("LibPopNotice", job);
    if (result != LIB_OK) return result;
    if (notices.empty()) {
      notice->code = LIB_NOTICE_NONE;
      return LIB_OK;
    }
    notice->code = notices.front().first;
    const std::string& text = notices.front().second;
    // Copies the text and its zero without a length to check against, so the caller sizes the
    // buffer by LibGetNoticeLength first. With a null buffer the notice is still removed, and its
    // text is lost.
    if (notice->text && !text.empty()) std::memcpy(notice->text, text.c_str(), text.size() + 1);
    notices.pop_front();
    return LIB_OK;
  }

 private:
  int Known(LibJobHandle job) const { return jobs_.count(job) ? LIB_OK : LIB_ERR_FAILED; }
  // A refusal wins over the answer passed in, so a refused call fails for a live job too.
  int Answer(const char* name, int answer) const { return refuse.count(name) ? LIB_ERR_FAILED : answer; }
  int JobCall(const char* name, LibJobHandle job) {
    calls.push_back(std::string(name) + "(" + std::to_string(job) + ")");
    return Answer(name, Known(job));
  }

  // The live handles: LibCreateJob adds one and LibDeleteJob removes it.
  std::set<LibJobHandle> jobs_;
  bool sizeCheckUrls_ = false;
};

}  // namespace apptest
