// The download flow both front ends share: fetch the list, check the sizes of its
// files, check the folder's free space, run one job of every listed file, follow
// its reports to its end and judge the result. The front end turns each step's
// outcome into its own texts through IDownloadPresenter and decides when the flow
// goes on (start, stop, quit); the conductor knows no window and no terminal.
//
// With a publisher's key set, a job that ends complete is not judged complete
// until the publisher's signed checksums (SHA256SUMS and SHA256SUMS.sig in the
// list's folder, fetched with the library's data download) vouch for every
// file: a file that differs is removed and fetched once more in a job of its
// own, and one that still differs, or checksums that cannot be had or do not
// verify, end the flow with NotAsPublished naming the file and why. The
// comparison takes each file's digest from the library, which hashes what the
// direct route writes as it writes it; files without one (the engine route's)
// are read on a worker thread of the conductor's, which tells its progress and
// its end through the host window, so the front end's thread never reads a file.
//
// Every library result is checked: a refused call is reported to the presenter,
// never passed over. A job that a refused call leaves in doubt is stopped and
// deleted before the failure is reported.
//
// One thread: the one that runs the front end's event loop, to which the library
// posts its events (the file-reading worker touches nothing of the conductor's
// but its Reading and the host window). The library and the presenter are not
// owned and must outlive the conductor.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/common/DownloadList.h"
#include "app/common/IDownloadLibrary.h"
#include "app/common/IDownloadPresenter.h"
#include "app/common/RateEstimator.h"

// What the conductor does after a failure in the list steps.
enum class DownloadFailureRule {
  // Ends the step at its first failure (qdxdl, which ends the run with it).
  EndAtFirst,
  // Reports each failure and goes on as far as the step can (the dialog, whose
  // posted quit ends it once the handler returns): after a library that did not
  // start the list is still asked for, after a list with no addresses the size
  // check is still started, and every refused address is reported.
  ReportEach,
};

class CDownloadConductor {
 public:
  CDownloadConductor(IDownloadLibrary& library, IDownloadPresenter& presenter, DownloadFailureRule rule);
  CDownloadConductor(const CDownloadConductor&) = delete;
  CDownloadConductor& operator=(const CDownloadConductor&) = delete;
  // Ends a reading of files under way (it stops at its next block).
  ~CDownloadConductor();

  // Codes the conductor's own worker posts with LIB_EVENT_MESSAGE to the host
  // window, beside the library's: the files' reading moved on, and ended.
  static constexpr int kFileCheckProgressEvent = 0x7C01;
  static constexpr int kFileCheckDoneEvent = 0x7C02;

  // Starts the library with window as its host window and asks it for the list at
  // listUrl. False when the list was not asked for (the failure is reported).
  bool Begin(sys::HostWindow* window, const std::string& listUrl);
  // Stops and deletes a running job and finalises the library.
  void Finish();
  // The publisher's Ed25519 public key (base64) that SHA256SUMS is signed with;
  // empty (the default): the files are not checked. Before the job starts.
  void SetPublisherKey(std::string publicKey) { publisherKey_ = std::move(publicKey); }

  // Handles a library event (message LIB_EVENT_MESSAGE, its code and parameter).
  // Job events of no job or of a job other than the running one are ignored: they
  // were queued before that job was stopped. The engine route's events and its
  // giving a job back reach the presenter as OnEngineStatus, not as notices.
  void OnLibraryEvent(int code, intptr_t param);

  // The free bytes of folder, counting the files of an earlier run that the job
  // would empty, against the checked total. False, with NotEnoughSpace reported,
  // when the files cannot fit; true as well when the free space cannot be read.
  bool CheckFreeSpace(const std::string& folder);
  // Makes one job of every listed file into folder and starts it with startFlag.
  // False, with the failure reported and no job left, when a call is refused.
  // Needs the list read; does nothing while a job runs or after the end.
  bool StartJob(const std::string& folder, uint8_t startFlag);
  // Whether folder holds a file of every listed name: a game an earlier run
  // put there, which a check can verify and repair. False before the list.
  bool FolderHoldsGame(const std::string& folder) const;
  // StartJob for the files already in folder: the job keeps and checks what
  // is there (the resume question is answered "keep" without asking) and
  // fetches only what is missing or wrong.
  bool StartCheck(const std::string& folder, uint8_t startFlag);
  // Stops and deletes the running job, if any, and counts the files from the
  // start again.
  void StopJob();

  const std::vector<DownloadListLine>& Lines() const { return lines_; }
  int64_t CheckedTotal() const { return checkedTotal_; }
  bool HasJob() const { return job_ != 0; }
  LibJobHandle Job() const { return job_; }
  // Set once a job ended; no job starts after it.
  bool Finished() const { return finished_; }
  // The files the running job (or the last one) completed, in order.
  size_t FilesDone() const { return donePaths_.size(); }
  const std::vector<std::string>& DonePaths() const { return donePaths_; }
  // The last completed file that is the installer: the only file of a one-line
  // list, or a file ending in ".exe" in any case. Empty until there is one.
  const std::string& InstallerPath() const { return installerPath_; }

 private:
  void OnListData();
  // Reads the list's bytes; false with the failure reported when there are none.
  bool ReadList(std::string* data);
  void StartSizeCheck();
  void OnSizeKnown();
  void OnJobSizeInfo();
  void OnProgress();
  void OnFileDone();
  void OnJobFinished();
  void OnNotice();
  void OnAskResume();
  void OnEngineEvent(int code);
  void ReportEngine(EngineStep step);

  void Report(DownloadFailure what, const char* call = "", int result = LIB_OK, std::string line = {});
  void Report(DownloadFailureReport failure);
  // A call about the running job was refused: the job is given up and the
  // failure reported.
  void GiveUpJob(const char* call, int result);
  // Asks the library for a record of the running job; false, with the job given
  // up, when it refuses.
  template <class Record>
  bool QueryJob(const char* call, int (IDownloadLibrary::*query)(LibJobHandle, Record*), Record* record);
  DownloadOutcome Judge(const JobFinishInfo& finish) const;
  // Makes and starts a job of the given lines; false with the failure reported.
  bool StartJobOf(const std::vector<DownloadListLine>& lines);
  // The publisher's check of a complete job: fetches the checksums, then their
  // signature, then compares the files.
  void FetchPublished(const char* name);
  void OnPublishedData();
  void CheckPublishedFiles();
  // Starts reading the checked files that have no digest from the library on
  // the worker; false when nothing is left to wait for (no such file, or read
  // here for want of a host window).
  bool StartReadingFiles();
  void OnReadingProgress();
  void OnReadingDone();
  // Ends the worker, if any, and waits for it.
  void StopReadingFiles();
  // Compares every checked file's digest with the publisher's line.
  void ComparePublished();
  // Tells the presenter the job's end (after the check, when there is one).
  void EndFlow(DownloadOutcome outcome);
  void EndNotAsPublished(std::string reason);

  IDownloadLibrary& library_;
  IDownloadPresenter& presenter_;
  const DownloadFailureRule rule_;

  bool started_ = false;
  std::vector<DownloadListLine> lines_;
  int64_t checkedTotal_ = 0;
  LibJobHandle job_ = 0;
  bool finished_ = false;
  std::vector<std::string> donePaths_;
  std::string installerPath_;

  // What the library's data download is fetching.
  enum class Fetching { List, Checksums, Signature };
  Fetching fetching_ = Fetching::List;
  std::string listUrl_;
  std::string folder_;
  uint8_t startFlag_ = 1;
  // The job checks the files in the folder: nobody is asked whether to keep them.
  bool checking_ = false;
  std::string publisherKey_;
  std::string checksumsText_;
  // Set once the signature over checksumsText_ verified.
  bool checksumsTrusted_ = false;
  // The complete job's outcome and files, while the publisher's check runs.
  DownloadOutcome pending_;
  std::vector<std::string> checkedPaths_;
  // Set while the job that fetches differing files again runs, and once it ran.
  bool refetching_ = false;
  bool refetched_ = false;
  // The host window the library and the worker post to.
  sys::HostWindow* window_ = nullptr;
  // The checked files' SHA-256 by full path: from the library as the files
  // completed, or read by the worker.
  std::map<std::string, std::string> digests_;
  // What the worker reads and leaves; its fields are the conductor's again
  // once the done event arrived (the worker has ended by then).
  struct Reading {
    std::vector<std::string> paths;
    std::vector<std::string> digests;
    std::atomic<int64_t> done{0};
    int64_t total = 0;
    std::atomic<bool> stop{false};
  };
  std::unique_ptr<Reading> reading_;
  std::thread reader_;
  RateEstimator rate_;
  // What the engine route's events have told so far.
  enum class EngineRoute { Unknown, Ready, Gone };
  EngineRoute engine_ = EngineRoute::Unknown;
  // The engine gave the running job back to the direct route.
  bool givenBack_ = false;
};
