/*
 * Turns the host's C calls into calls on the one library instance and its job manager, and passes
 * their result codes back. Most entry points go through withJobManager, which looks both objects
 * up afresh, so no pointer to either is kept here between calls; LibGetUserData and
 * LibGetRemainingSize ask the library object itself. A start runs through initialize, which
 * prepares the log and the routes, brings up the worker and registers the window and callback
 * last. LibFinalize destroys the instance, and from then on the forwarding calls answer
 * LIB_ERR_FAILED until the next start.
 */
#include "downloadlib/api/DownloadLib.h"

#include <memory>

#include "downloadlib/CDownloadLibThread.h"
#include "downloadlib/CJobManager.h"
#include "downloadlib/api/LibraryRouteFactory.h"
#include "downloadlib/base/ServiceLog.h"
#include "sys/Event.h"

namespace {

// Runs call with the job manager, or answers LIB_ERR_FAILED while there is none.
template <class Call>
int withJobManager(Call&& call) {
  CDownloadLibThread* library = CDownloadLibThread::Instance();
  // Two cases end in null here: no library at all, and a library that has no job manager.
  CJobManager* jobManager = library ? library->JobManager() : nullptr;
  // The call runs before this function returns, which is why the entry points' lambdas may capture
  // their arguments by reference.
  return jobManager ? call(*jobManager) : LIB_ERR_FAILED;
}

int initialize(sys::HostWindow* window, LibEventCallback callback, void* user, uint8_t allowElevation) {
  // Must come before ResetLog: a second start while the library exists returns here and leaves the
  // running library's log lines in place.
  if (CDownloadLibThread::Instance()) return LIB_ERR_ALREADY_INITIALIZED;
  if (!CDownloadLibThread::ReclaimAbandonedWorkers()) return LIB_ERR_FAILED;

  // The log starts empty with every start of the library.
  servicelog::ResetLog();
  // Installed before the library is created and its worker started, so the factory is in place
  // before either can need a route.
  LibraryRouteFactory::Install();
  CDownloadLibThread* library = CDownloadLibThread::Create();
  // Shared ownership lets the event outlive this function, which returns on a timeout while the
  // worker's side may still hold it.
  auto startEvent = std::make_shared<sys::AutoResetEvent>();
  if (!library->Start(startEvent)) return LIB_ERR_FAILED;
  // Neither this failure nor the one above destroys the instance made by Create, so Instance()
  // stays non-null and a further start is refused until LibFinalize has run.
  if (!startEvent->wait(CDownloadLibThread::kStartTimeoutMs)) return LIB_ERR_FAILED;
  library->MarkStarted();
  // Set before Register hands over the callback, so a callback that asks LibGetUserData finds the
  // value already there.
  library->SetUserValue(user);
  return withJobManager([&](CJobManager& m) { return m.Register(window, callback, user, allowElevation); });
}

}  // namespace

extern "C" {

int LibInitializeEx(sys::HostWindow* window, LibEventCallback callback, void* user, uint8_t allowElevation) {
  const int result = initialize(window, callback, user, allowElevation);
  if (result == LIB_OK) {
    servicelog::WriteLine("[MeshloadLib] Initialize");
  } else {
    // Refused starts are logged too: a second start appends "Initialize Failed : 518" to the log
    // in use.
    servicelog::WriteFormatted("[MeshloadLib] Initialize Failed : %d", result);
  }
  return result;
}

int LibInitialize(sys::HostWindow* window, LibEventCallback callback, void* user) {
  return LibInitializeEx(window, callback, user, 1);
}

int LibFinalize() {
  servicelog::WriteLine("[MeshloadLib] Finalize Begin");
  CDownloadLibThread::DestroyInstance();
  // Logging needs no library instance, so this line can follow the destruction. A Begin without an
  // End in the log means DestroyInstance did not return.
  servicelog::WriteLine("[MeshloadLib] Finalize End");
  return LIB_OK;
}

void* LibGetUserData() {
  CDownloadLibThread* library = CDownloadLibThread::Instance();
  return library ? library->UserValue() : nullptr;
}

int LibDownloadData(const char* url) {
  return withJobManager([&](CJobManager& m) { return m.DownloadData(url); });
}

int LibGetDataSize(int64_t* size) {
  return withJobManager([&](CJobManager& m) { return m.GetDataSize(size); });
}

int LibGetData(DataBuffer* buffer) {
  return withJobManager([&](CJobManager& m) { return m.GetData(buffer); });
}

int LibAddSizeCheckUrl(const char* url) {
  return withJobManager([&](CJobManager& m) { return m.AddSizeCheckUrl(url); });
}

int LibStartSizeCheck() {
  return withJobManager([&](CJobManager& m) { return m.StartSizeCheck(); });
}

int LibGetCheckedTotalSize(int64_t* size) {
  return withJobManager([&](CJobManager& m) { return m.GetCheckedTotalSize(size); });
}

int LibGetSizeCheckFailure(char* text, int32_t size) {
  return withJobManager([&](CJobManager& m) { return m.GetSizeCheckFailure(text, size); });
}

int LibGetEngineUpdateProgress(int64_t* done, int64_t* size) {
  return withJobManager([&](CJobManager& m) { return m.GetEngineUpdateProgress(done, size); });
}

int LibCreateJob(LibJobHandle* job, const char* code, const char* key) {
  return withJobManager([&](CJobManager& m) { return m.CreateJob(job, code, key); });
}

int LibSetEngineString(const char* text) {
  return withJobManager([&](CJobManager& m) { return m.SetEngineString(text); });
}

int LibSetJobFileDigests(LibJobHandle job) {
  return withJobManager([&](CJobManager& m) { return m.SetJobFileDigests(job); });
}

int LibSetJobEngineFlag(LibJobHandle job) {
  return withJobManager([&](CJobManager& m) { return m.SetJobEngineFlag(job); });
}

int LibAddFileEx(LibJobHandle job, const char* url, const char* folder, const char* name, int64_t size,
                 int64_t options) {
  return withJobManager([&](CJobManager& m) { return m.AddFile(job, url, folder, name, size, options); });
}

int LibAddFile(LibJobHandle job, const char* url, const char* folder, const char* name, int64_t size,
               uint32_t options) {
  // Widening from unsigned keeps the top bit a plain value: 0x80000000 arrives as 2147483648, not
  // as a negative number.
  return LibAddFileEx(job, url, folder, name, size, static_cast<int64_t>(options));
}

int LibStartJob(LibJobHandle job, uint8_t startFlag) {
  return withJobManager([&](CJobManager& m) { return m.StartJob(job, startFlag); });
}

// The second argument is unnamed because nothing reads it; it stays part of the exported
// signature.
int LibStopJob(LibJobHandle job, int) {
  return withJobManager([&](CJobManager& m) { return m.StopJob(job); });
}

int LibDeleteJob(LibJobHandle job) {
  return withJobManager([&](CJobManager& m) { return m.DeleteJob(job); });
}

int LibAnswerResume(LibJobHandle job, uint8_t resume, uint8_t applyToAll) {
  return withJobManager([&](CJobManager& m) { return m.AnswerResume(job, resume, applyToAll); });
}

int LibGetRemainingSize(LibJobHandle job, int64_t* size) {
  CDownloadLibThread* library = CDownloadLibThread::Instance();
  // The library object answers this one, not the job manager, so withJobManager does not fit and
  // the null check is made here.
  return library ? library->GetRemainingSize(job, size) : LIB_ERR_FAILED;
}

int LibGetJobProgress(LibJobHandle job, JobProgressInfo* info) {
  return withJobManager([&](CJobManager& m) { return m.GetJobProgress(job, info); });
}

int LibGetJobTransfer(LibJobHandle job, JobTransferInfo* info) {
  return withJobManager([&](CJobManager& m) { return m.GetJobTransfer(job, info); });
}

int LibPopFileDone(LibJobHandle job, FileDoneInfo* info) {
  return withJobManager([&](CJobManager& m) { return m.PopFileDone(job, info); });
}

int LibGetFileSha256(LibJobHandle job, const char* path, char* hex, int32_t size) {
  return withJobManager([&](CJobManager& m) { return m.GetFileSha256(job, path, hex, size); });
}

int LibGetJobFinish(LibJobHandle job, JobFinishInfo* info) {
  return withJobManager([&](CJobManager& m) { return m.GetJobFinish(job, info); });
}

int LibGetJobSizeInfo(LibJobHandle job, JobSizeInfo* info) {
  return withJobManager([&](CJobManager& m) { return m.GetJobSizeInfo(job, info); });
}

int LibGetNoticeLength(LibJobHandle job, int* length) {
  return withJobManager([&](CJobManager& m) { return m.GetNoticeLength(job, length); });
}

// Call LibGetNoticeLength first: popping removes the notice, and its length can then no longer be
// asked for.
int LibPopNotice(LibJobHandle job, JobNotice* notice) {
  return withJobManager([&](CJobManager& m) { return m.PopNotice(job, notice); });
}

}  // extern "C"
