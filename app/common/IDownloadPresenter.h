// What the download conductor tells a front end: the failures of its steps, the
// list's total size, the job's reports and its end. The dialog draws them and asks
// the player; qdxdl prints them and ends with an exit status.
//
// Called on the thread that drives the conductor (the front end's event loop),
// from inside the conductor's own calls. A presenter may call the conductor's
// StopJob from a handler; it must not start a job or destroy the conductor there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "downloadlib/base/DownloadLibTypes.h"

// Which step of the download could not go on.
enum class DownloadFailure {
  LibraryNotStarted,    // LibInitialize refused: result
  ListNotRequested,     // LibDownloadData refused: result
  ListNotFetched,       // the library could not fetch the list
  ListUnreadable,       // LibGetData refused: result
  ListTooLarge,         // the list is over kMaxDownloadListBytes: bytes
  ListLineTooLong,      // a line over kMaxDownloadListLineBytes: not a download list
  ListEmpty,            // the list names no file
  SizeCheckUrlRefused,  // LibAddSizeCheckUrl refused line: result
  SizeCheckNotStarted,  // LibStartSizeCheck refused: result
  SizeCheckFailed,      // a listed file has no size (line: "<URL>: <why>" when known); or call refused with result
  NotEnoughSpace,       // bytes needed, freeBytes free in the folder
  JobNotStarted,        // call (creating or starting the job) refused: result
  FileRefused,          // LibAddFile refused line: result
  LibraryCallFailed,    // call refused: result (the job was given up)
};

struct DownloadFailureReport {
  DownloadFailure what = DownloadFailure::LibraryCallFailed;
  // The entry point that refused, and its answer; "" and LIB_OK when the failure
  // came as an event.
  const char* call = "";
  int result = LIB_OK;
  // The list line concerned, for the failures of one line.
  std::string line;
  int64_t bytes = 0;
  int64_t freeBytes = 0;
};

// How a job's end looks from the folder.
enum class DownloadVerdict {
  Complete,       // every listed file is in the folder, as large as announced
  EndedWithCode,  // the library ended the job with a result other than 0
  FilesMissing,   // fewer files in the folder than listed
  SizeDiffers,    // the files hold another number of bytes than the servers announced
  // With a publisher's key set: a file is not as the publisher signed it (or the
  // signed checksums could not be had) even after it was fetched again; the
  // installer must not be started. reason says which file and why.
  NotAsPublished,
};

struct DownloadOutcome {
  JobFinishInfo finish{};
  DownloadVerdict verdict = DownloadVerdict::Complete;
  size_t filesPresent = 0;
  size_t filesListed = 0;
  int64_t bytesOnDisk = 0;
  int64_t bytesAnnounced = 0;
  // With NotAsPublished: "<file name>: <why>".
  std::string reason;
  // What the engine moved for the job (zeros on the direct route).
  JobTransferInfo transfer{};
};

struct DownloadNotice {
  int code = LIB_NOTICE_NONE;
  std::string text;
  // The bytes still to come, with LIB_NOTICE_DISK_FULL; never negative.
  int64_t remainingBytes = 0;
  // With LIB_NOTICE_DISK_FULL: more bytes are on disk than the servers announced,
  // so nothing is known to be still to come (remainingBytes is 0).
  bool largerThanAnnounced = false;
};

// What the engine route is doing, so that no wait goes without a reason.
enum class EngineStep {
  Updating,     // an engine update is being fetched: updateDone of updateSize bytes
  Starting,     // the engine is up to date and being started
  TookJob,      // the engine has taken the job
  GaveBack,     // the engine gave the job back; it goes on directly
  Unavailable,  // there is no engine: every job goes directly (reason says why)
};

// Why the engine is unavailable.
enum class EngineUnavailableReason {
  None,
  UpdateFailed,    // it could not be updated or started
  FolderUnusable,  // its folder could not be used
};

struct EngineStatus {
  EngineStep step = EngineStep::Starting;
  int64_t updateDone = 0;
  int64_t updateSize = 0;  // 0 while unknown
  EngineUnavailableReason reason = EngineUnavailableReason::None;
};

class IDownloadPresenter {
 public:
  virtual ~IDownloadPresenter() = default;

  // A step failed. Any job the failure concerns is already stopped and deleted.
  virtual void OnDownloadFailure(const DownloadFailureReport& failure) = 0;
  // Every listed file has its size; totalBytes is their sum.
  virtual void OnSizeKnown(int64_t totalBytes) = 0;
  virtual void OnJobSizeInfo(const JobSizeInfo& info) = 0;
  // The job's progress. speed is the rate of the last seconds' bytes (the route's
  // own until there is a sample) and remaining the seconds left from it, negative
  // while not yet known.
  virtual void OnJobProgress(const JobProgressInfo& info) = 0;
  // A file of the job is complete at path; the conductor has counted it.
  virtual void OnFileDone(const std::string& path) = 0;
  // The job ended; it is already stopped and deleted.
  virtual void OnJobFinished(const DownloadOutcome& outcome) = 0;
  // A notice of the job. With LIB_NOTICE_DISK_FULL the job is already stopped and
  // deleted; with the others it runs on.
  virtual void OnJobNotice(const DownloadNotice& notice) = 0;
  // The job asks whether to keep what earlier runs received; the answers go back
  // to the library.
  virtual void AskResume(bool* resume, bool* applyToAll) = 0;
  // The engine route changed what it does. A front end that shows no waits may
  // leave it out.
  virtual void OnEngineStatus(const EngineStatus& status) { (void)status; }
  // The complete job's files are being read for the publisher's check: done
  // of total bytes. A front end that shows no such step may leave it out.
  virtual void OnFilesChecking(int64_t done, int64_t total) {
    (void)done;
    (void)total;
  }
};
