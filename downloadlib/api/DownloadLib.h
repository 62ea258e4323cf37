// The download library's entry points: the one header a host includes.
//
// Every entry point returns a result code (LIB_OK for success, see
// DownloadLibTypes.h) and never throws. Initialise once with a host window and/or
// a callback; the library then reports what happens as events: each is posted to
// the window as LIB_EVENT_MESSAGE (wParam = event code, lParam = parameter), and
// then passed to the callback. The data behind a job event is fetched with the
// query entry points and the job handle that came with the event.
//
// Threads: the entry points may be called from any thread but are meant for the
// host's window thread; LibInitializeEx and LibFinalize must not run at the same
// time as entry points called on other host threads. Each entry point takes the
// library lock. Events raised by downloads are raised on the library's worker
// thread: the callback runs there while the lock is held, so it must not block and
// must not call LibFinalize; it may call the other entry points (once LibFinalize
// has begun they answer LIB_ERR_FAILED).
// LIB_EVENT_DOWNLOAD_PATH_FAILED is raised on the caller's thread inside
// LibAddFile. Posted messages reach the window's own thread.
//
// Ownership: the host keeps the window alive until LibFinalize has returned; the
// library keeps neither the window nor the user value beyond that.
#pragma once

#include <cstdint>

#include "downloadlib/base/DownloadLibTypes.h"
#include "sys/HostWindow.h"

extern "C" {

// Starts the library and its worker thread. LIB_ERR_ALREADY_INITIALIZED while the
// library exists (also after a failed start, until LibFinalize); LIB_ERR_FAILED
// when the worker does not start within 3 s; else LIB_OK. allowElevation 1 lets
// the engine start elevated.
int LibInitializeEx(sys::HostWindow* window, LibEventCallback callback, void* user, uint8_t allowElevation);
// LibInitializeEx with allowElevation = 1.
int LibInitialize(sys::HostWindow* window, LibEventCallback callback, void* user);
// Stops the worker and destroys the library; LIB_OK whether or not it existed.
int LibFinalize();
// The user value given at initialisation; null without a library.
void* LibGetUserData();

// Downloads the resource at url into memory: LIB_EVENT_DATA_DONE on completion,
// LIB_EVENT_DATA_FAILED on failure, LIB_EVENT_DATA_TICK once a second meanwhile.
// A second call replaces a running download; an empty url is ignored. LIB_OK.
int LibDownloadData(const char* url);
// The size of the downloaded data; LIB_ERR_FAILED when there is none.
int LibGetDataSize(int64_t* size);
// Copies the downloaded data; LIB_ERR_FAILED unless buffer->size equals the
// data's size.
int LibGetData(DataBuffer* buffer);
// Adds a URL to the size check (LIB_OK); runs it (LIB_EVENT_SIZE_CHECK_DONE with
// the total, LIB_EVENT_SIZE_CHECK_FAILED on the first URL that cannot be checked;
// LIB_ERR_FAILED when no URL was ever added); the sum of the lengths found
// (LIB_ERR_FAILED when no URL was ever added).
int LibAddSizeCheckUrl(const char* url);
int LibStartSizeCheck();
int LibGetCheckedTotalSize(int64_t* size);
// Why the last size check failed (LIB_EVENT_SIZE_CHECK_FAILED), as one line
// "<URL>: <why>" with a terminating NUL, cut to fit size bytes; LIB_ERR_FAILED
// when no check failed, or for a null text or a size below 1.
int LibGetSizeCheckFailure(char* text, int32_t size);
// The engine update archive's bytes received so far and its size (0 while
// unknown), as of the last LIB_EVENT_ENGINE_UPDATE_SIZE or _PROGRESS;
// LIB_ERR_FAILED for a null pointer.
int LibGetEngineUpdateProgress(int64_t* done, int64_t* size);

// Creates an empty job and stores its handle in *job; LIB_ERR_FAILED when *job
// already names a job. code keeps 3 characters, key 32; both may be null.
int LibCreateJob(LibJobHandle* job, const char* code, const char* key);
// Hands a text for the local engine to the engine route; LIB_OK.
int LibSetEngineString(const char* text);
// Marks the job for the engine; LIB_OK or LIB_ERR_FAILED.
int LibSetJobEngineFlag(LibJobHandle job);
// Before the start: the route takes the SHA-256 of every file of the job as it
// writes it, for LibGetFileSha256 (the direct route does; the engine route's
// files have none). LIB_OK or LIB_ERR_FAILED.
int LibSetJobFileDigests(LibJobHandle job);
// Adds a file to a stopped job: LIB_ERR_BAD_SIZE for a size below -1 or 0;
// LIB_ERR_FAILED for an unknown job; LIB_ERR_NO_FOLDER (and
// LIB_EVENT_DOWNLOAD_PATH_FAILED) when folder is empty or cannot be created; then
// LIB_ERR_NO_URL without URL, LIB_ERR_FAILED when the job runs or already has the
// folder + name (ignoring case; "/" and "\\" alike), else LIB_OK. Without a
// name, the text after the URL's last separator is the name. size is -1 when
// unknown.
int LibAddFileEx(LibJobHandle job, const char* url, const char* folder, const char* name, int64_t size,
                 int64_t options);
// LibAddFileEx with the options widened with a zero high half.
int LibAddFile(LibJobHandle job, const char* url, const char* folder, const char* name, int64_t size,
               uint32_t options);
// Starts a job with at least one file on the current route: LIB_OK,
// LIB_ERR_JOB_RUNNING when it runs already, LIB_ERR_FAILED for an unknown or empty
// job or when no route exists.
int LibStartJob(LibJobHandle job, uint8_t startFlag);
// Stops the job in the route that holds it: LIB_OK; LIB_ERR_FAILED when no route
// holds it.
int LibStopJob(LibJobHandle job, int ignored);
// Stops and destroys the job; LIB_OK, or LIB_ERR_FAILED for an unknown job.
int LibDeleteJob(LibJobHandle job);
// Answers LIB_EVENT_ASK_RESUME; LIB_ERR_NOT_IN_ROUTE when the current route does
// not hold the job.
int LibAnswerResume(LibJobHandle job, uint8_t resume, uint8_t applyToAll);
// Bytes the job still needs (total - done), or the size check's total before the
// job's total is known.
int LibGetRemainingSize(LibJobHandle job, int64_t* size);

// The job queries; LIB_ERR_FAILED for an unknown job.
int LibGetJobProgress(LibJobHandle job, JobProgressInfo* info);
// What the job moved from and to other players and from the servers, as the
// engine last told it (about once a second while it runs); zeros on the direct
// route. LIB_OK or LIB_ERR_FAILED.
int LibGetJobTransfer(LibJobHandle job, JobTransferInfo* info);
// Moves out the oldest file-done record; *info is left alone when there is none.
int LibPopFileDone(LibJobHandle job, FileDoneInfo* info);
// Take the one-shot finish / size record; *info is left alone when there is none.
int LibGetJobFinish(LibJobHandle job, JobFinishInfo* info);
int LibGetJobSizeInfo(LibJobHandle job, JobSizeInfo* info);
// The buffer size the oldest notice's text needs (length + 1), or 0.
int LibGetNoticeLength(LibJobHandle job, int* length);
// Moves out the oldest notice; code LIB_NOTICE_NONE when there is none.
// notice->text must be null or hold at least LibGetNoticeLength bytes.
int LibPopNotice(LibJobHandle job, JobNotice* notice);
// The SHA-256 of a complete file of the job (its full local path) as the route
// took it while writing, in 64 lower-case hexadecimal digits and a NUL (hex
// holds size bytes, at least 65). LIB_ERR_FAILED when the route took none (the
// engine route's files, a file not complete) or for an unknown job.
int LibGetFileSha256(LibJobHandle job, const char* path, char* hex, int32_t size);

}  // extern "C"
