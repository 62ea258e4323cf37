// The codes and records that cross the download library's boundary: result codes,
// event codes, notice codes, the event callback and the records the host fetches.
//
// Each family is one list with its numbers written beside the names; a number is
// never reused. Result codes and event codes are separate families that happen to
// share a range: an event code is never returned, a result code never posted.
#pragma once

#include <cstdint>

// Results of every entry point and job operation. LIB_OK is success.
enum LibResult : int {
  LIB_OK = 512,
  LIB_ERR_NO_URL = 513,              // adding a file: the URL is missing or empty
  LIB_ERR_NO_FOLDER = 514,           // adding a file: folder missing, empty or not creatable
  LIB_ERR_JOB_RUNNING = 515,         // starting a job the route already runs
  LIB_ERR_NOT_IN_ROUTE = 516,        // the asked route does not hold the job
  LIB_ERR_FAILED = 517,              // not initialised, unknown job, nothing to return, ...
  LIB_ERR_ALREADY_INITIALIZED = 518, // initialise while the library exists
  LIB_ERR_NETWORK_DOWN = 519,        // a route refuses to start while the network is down
  LIB_ERR_BAD_SIZE = 520,            // adding a file: size below -1, or 0
};

// Event codes: wParam of message LIB_EVENT_MESSAGE and the first callback argument.
enum LibEvent : int {
  LIB_EVENT_JOB_SIZE_INFO = 513,          // job: file count and total known
  LIB_EVENT_JOB_PROGRESS = 514,           // job: once per second while bytes arrive
  LIB_EVENT_FILE_DONE = 515,              // job: one file complete
  LIB_EVENT_JOB_FINISHED = 516,           // job: the job has ended
  LIB_EVENT_JOB_NOTICE = 517,             // job: a notice was queued
  LIB_EVENT_ENGINE_UPDATE_SIZE = 518,     // 0: an engine update archive's size is known
  LIB_EVENT_ENGINE_UPDATE_PROGRESS = 519, // 0: engine update archive progress
  LIB_EVENT_ENGINE_UPDATE_DONE = 520,     // 0: engine update finished
  LIB_EVENT_ENGINE_UPDATE_FAILED = 521,   // 0: engine update failed
  LIB_EVENT_DATA_DONE = 522,              // 0: in-memory data download finished
  LIB_EVENT_DATA_FAILED = 523,            // 0: in-memory data download failed
  LIB_EVENT_ASK_RESUME = 524,             // job: partly received files found
  LIB_EVENT_SIZE_CHECK_DONE = 525,        // 0: size check of all URLs finished
  LIB_EVENT_SIZE_CHECK_FAILED = 526,      // 0: size check failed
  LIB_EVENT_ENGINE_PATH_FAILED = 527,     // opaque: engine not updatable or folder unusable
  LIB_EVENT_DOWNLOAD_PATH_FAILED = 528,   // opaque: a download folder is unusable
  LIB_EVENT_DATA_TICK = 529,              // 0: once per second during the data download
  LIB_EVENT_ENGINE_STATE = 530,           // 0: the local engine changed state
};

// Whether an event's parameter is the handle of the job it concerns (the "job:"
// events above).
constexpr bool LibIsJobEvent(int code) {
  return (code >= LIB_EVENT_JOB_SIZE_INFO && code <= LIB_EVENT_JOB_NOTICE) || code == LIB_EVENT_ASK_RESUME;
}

// Codes of the notices a route queues for a job (JobNotice::code).
enum LibNotice : int {
  LIB_NOTICE_NONE = 512,          // the notice queue was empty
  LIB_NOTICE_DISK_FULL = 513,     // writing a file failed for lack of space; text: the URL
  LIB_NOTICE_NETWORK_DOWN = 515,  // the network connection was lost
  LIB_NOTICE_NETWORK_BACK = 516,  // the network connection came back
  LIB_NOTICE_JOB_FAILED = 517,    // the job failed; text: the reason
  LIB_NOTICE_ENGINE_GAVE_UP = 518, // the job continues on the direct route
};

// The window message that carries every event to the host window.
inline constexpr uint32_t LIB_EVENT_MESSAGE = 11024;

// The largest body LibDownloadData holds, in bytes (64 MiB): a larger answer fails
// the download before any buffer is taken. A download list of a million addresses
// is far below it.
inline constexpr int64_t LIB_MAX_DATA_BYTES = int64_t{64} << 20;

// A job handle: an opaque, pointer-sized value that never names a second job.
typedef intptr_t LibJobHandle;

// The host's event callback. param is the job handle for job events, 0 or an
// opaque value otherwise. Runs on the thread that raised the event, under the
// library lock.
typedef void (*LibEventCallback)(int event, intptr_t param, void* user);

// Progress of a job, rewritten by its route as data arrives.
struct JobProgressInfo {
  int64_t total;        // bytes of the job
  int64_t done;         // bytes received so far
  int32_t fileCount;    // files as counted by the route's size check
  int32_t filesDone;    // files completed
  int32_t speed;        // bytes per second since the job started
  int64_t elapsed;      // seconds since the job started
  int64_t remaining;    // estimated seconds left
  int32_t percent;      // done * 100 / total
  int32_t fileIndex;    // the file in progress
  int64_t fileSize;     // its size
  int64_t fileDone;     // its bytes present
  int64_t speed64;      // speed, widened
  int64_t remaining2;   // remaining, again
  int32_t filePercent;  // fileDone * 100 / fileSize
  char fileName[66];    // the file in progress, cut to 65 characters
};

// File count and total size of a job (LIB_EVENT_JOB_SIZE_INFO).
struct JobSizeInfo {
  int32_t fileCount;
  int64_t total;
};

// One completed file (LIB_EVENT_FILE_DONE).
struct FileDoneInfo {
  int32_t fileCount;  // the job's file count when the file completed
  int32_t sequence;   // 1 for the job's first completed file
  char text[1024];    // "<route value>,<completed file>"
};

// The end of a job (LIB_EVENT_JOB_FINISHED).
struct JobFinishInfo {
  int32_t fileCount;  // files added to the job
  int32_t filesDone;  // files completed
  int32_t result;     // 0 success, else the route's end code
};

// A queued notice (LIB_EVENT_JOB_NOTICE). text points to a host buffer of the size that
// LibGetNoticeLength gave, or is null.
struct JobNotice {
  int32_t code;
  char* text;
};

// What a job moved on the engine route (LibGetJobTransfer), as the engine last
// told it: bytes from other players, from the publisher's servers, and sent to
// other players. All 0 on the direct route and before the engine's first telling.
struct JobTransferInfo {
  int64_t fromPeers;
  int64_t fromServers;
  int64_t toPeers;
};

// A host buffer for LibGetData.
struct DataBuffer {
  void* data;
  int64_t size;
};
