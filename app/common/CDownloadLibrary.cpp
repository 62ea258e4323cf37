/*
 * Passes each call on an object of this class to the global library function of the same name,
 * with the arguments in the same order, and hands its return value back untouched. Nothing is
 * checked, converted, cached or logged on the way, so result codes and filled-in records reach the
 * caller just as the library left them. The methods keep no state of their own between calls, so
 * the order of calls and the handling of refused ones rest with the caller, such as the conductor.
 */
#include "app/common/CDownloadLibrary.h"

#include "downloadlib/api/DownloadLib.h"

// The leading :: is essential here and in every method below: without it the name would resolve to
// the member itself, which would then call itself without end.
int CDownloadLibrary::LibInitialize(sys::HostWindow* window, LibEventCallback callback, void* user) {
  return ::LibInitialize(window, callback, user);
}
int CDownloadLibrary::LibFinalize() { return ::LibFinalize(); }
void* CDownloadLibrary::LibGetUserData() { return ::LibGetUserData(); }
int CDownloadLibrary::LibDownloadData(const char* url) { return ::LibDownloadData(url); }
int CDownloadLibrary::LibGetDataSize(int64_t* size) { return ::LibGetDataSize(size); }
int CDownloadLibrary::LibGetData(DataBuffer* buffer) { return ::LibGetData(buffer); }
int CDownloadLibrary::LibAddSizeCheckUrl(const char* url) { return ::LibAddSizeCheckUrl(url); }
int CDownloadLibrary::LibStartSizeCheck() { return ::LibStartSizeCheck(); }
int CDownloadLibrary::LibGetCheckedTotalSize(int64_t* size) { return ::LibGetCheckedTotalSize(size); }
int CDownloadLibrary::LibGetEngineUpdateProgress(int64_t* done, int64_t* size) {
  return ::LibGetEngineUpdateProgress(done, size);
}
// The size goes through unchecked, so it must be the true room behind text; nothing here limits
// what is written.
int CDownloadLibrary::LibGetSizeCheckFailure(char* text, int32_t size) { return ::LibGetSizeCheckFailure(text, size); }
int CDownloadLibrary::LibCreateJob(LibJobHandle* job, const char* code, const char* key) {
  return ::LibCreateJob(job, code, key);
}
int CDownloadLibrary::LibSetEngineString(const char* text) { return ::LibSetEngineString(text); }
int CDownloadLibrary::LibSetJobEngineFlag(LibJobHandle job) { return ::LibSetJobEngineFlag(job); }
int CDownloadLibrary::LibSetJobFileDigests(LibJobHandle job) { return ::LibSetJobFileDigests(job); }
int CDownloadLibrary::LibAddFile(LibJobHandle job, const char* url, const char* folder, const char* name,
                                 int64_t size, uint32_t options) {
  return ::LibAddFile(job, url, folder, name, size, options);
}
int CDownloadLibrary::LibStartJob(LibJobHandle job, uint8_t startFlag) { return ::LibStartJob(job, startFlag); }
// The second argument is forwarded as given, despite its name.
int CDownloadLibrary::LibStopJob(LibJobHandle job, int ignored) { return ::LibStopJob(job, ignored); }
int CDownloadLibrary::LibDeleteJob(LibJobHandle job) { return ::LibDeleteJob(job); }
int CDownloadLibrary::LibAnswerResume(LibJobHandle job, uint8_t resume, uint8_t applyToAll) {
  return ::LibAnswerResume(job, resume, applyToAll);
}
int CDownloadLibrary::LibGetRemainingSize(LibJobHandle job, int64_t* size) {
  return ::LibGetRemainingSize(job, size);
}
int CDownloadLibrary::LibGetJobTransfer(LibJobHandle job, JobTransferInfo* info) {
  return ::LibGetJobTransfer(job, info);
}
int CDownloadLibrary::LibGetJobProgress(LibJobHandle job, JobProgressInfo* info) {
  return ::LibGetJobProgress(job, info);
}
int CDownloadLibrary::LibPopFileDone(LibJobHandle job, FileDoneInfo* info) { return ::LibPopFileDone(job, info); }
int CDownloadLibrary::LibGetJobFinish(LibJobHandle job, JobFinishInfo* info) {
  return ::LibGetJobFinish(job, info);
}
int CDownloadLibrary::LibGetJobSizeInfo(LibJobHandle job, JobSizeInfo* info) {
  return ::LibGetJobSizeInfo(job, info);
}
int CDownloadLibrary::LibGetNoticeLength(LibJobHandle job, int* length) {
  return ::LibGetNoticeLength(job, length);
}
int CDownloadLibrary::LibPopNotice(LibJobHandle job, JobNotice* notice) { return ::LibPopNotice(job, notice); }
// A SHA-256 digest is 32 bytes, or 64 hex digits, so a caller that wants it as a terminated string
// needs room for 65 characters.
int CDownloadLibrary::LibGetFileSha256(LibJobHandle job, const char* path, char* hex, int32_t size) {
  return ::LibGetFileSha256(job, path, hex, size);
}
