// qdxdl's whole run: the main dialog's flow without a window. The download
// conductor fetches the download list, has the library check the sizes of the
// listed files, checks the free space of the folder and downloads every file into
// it as one job; this object presents what it reports (progress, notices and the
// outcome) on the standard outputs and turns it into the exit status.
//
// Threads: Run() is called once, on the main thread, which it turns into a sys
// message loop. The library posts its events to a host window of this object;
// they are handled on that loop, so every entry point is called from the main
// thread. The object owns the library between LibInitialize and LibFinalize.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/common/CDownloadConductor.h"
#include "app/common/CDownloadLibrary.h"
#include "app/common/IDownloadPresenter.h"
#include "cli/QdxdlOptions.h"
#include "downloadlib/base/DownloadLibTypes.h"
#include "sys/HostWindow.h"
#include "sys/MessageLoop.h"

// The process's exit status for each way a run ends.
enum QdxdlExit : int {
  kQdxdlComplete = 0,      // every listed file is complete in the folder
  kQdxdlFailed = 1,        // the list, the size check, the space or a file failed
  kQdxdlBadArguments = 2,  // the command line or a settings file was wrong
  kQdxdlInterrupted = 130, // Ctrl-C or SIGTERM stopped the job
};

class CDownloadCommand : private IDownloadPresenter {
 public:
  // The options are already validated and the library's settings applied.
  explicit CDownloadCommand(QdxdlOptions options);
  ~CDownloadCommand() override;
  CDownloadCommand(const CDownloadCommand&) = delete;
  CDownloadCommand& operator=(const CDownloadCommand&) = delete;

  // Runs the download to its end and returns the exit status. On any end the job
  // is stopped and deleted and the library finalised before it returns. SIGINT and
  // SIGTERM stop the run while it lasts; a second one ends the process at once.
  int Run();

 private:
  // Receives the library's posted events on the main thread's loop.
  class EventTarget : public sys::MessageTarget {
   public:
    EventTarget(std::shared_ptr<sys::MessageLoop> loop, CDownloadCommand& owner)
        : sys::MessageTarget(std::move(loop)), owner_(owner) {}
    intptr_t procedure(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

   private:
    CDownloadCommand& owner_;
  };

  // The library's host window: posts onto the main thread's loop. Any thread.
  class LoopWindow : public sys::HostWindow {
   public:
    explicit LoopWindow(EventTarget& target) : target_(target) {}
    void post(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

   private:
    EventTarget& target_;
  };

  void OnLibraryEvent(int code, intptr_t param);

  // IDownloadPresenter
  void OnDownloadFailure(const DownloadFailureReport& failure) override;
  void OnSizeKnown(int64_t totalBytes) override;
  void OnJobSizeInfo(const JobSizeInfo& info) override;
  void OnJobProgress(const JobProgressInfo& info) override;
  void OnFileDone(const std::string& path) override;
  void OnJobFinished(const DownloadOutcome& outcome) override;
  void OnJobNotice(const DownloadNotice& notice) override;
  void AskResume(bool* resume, bool* applyToAll) override;
  void OnEngineStatus(const EngineStatus& status) override;
  void OnFilesChecking(int64_t done, int64_t total) override;

  // The one-line reason for a failure of the flow.
  std::string Describe(const DownloadFailureReport& failure) const;
  void OnInterruptPoll();
  void OnPipeTick();

  // Ends the run with the status; a non-empty reason is printed as one line.
  void End(int status, const std::string& reason);
  // A line on the standard error output, after taking the live line away.
  void Report(const std::string& line);
  void DrawLiveLine();
  void ClearLiveLine();
  void PrintSummary();

  QdxdlOptions options_;
  // The download folder, absolute, ending in "/".
  std::string folder_;
  std::shared_ptr<sys::MessageLoop> loop_;
  std::unique_ptr<EventTarget> target_;
  std::unique_ptr<LoopWindow> window_;
  bool terminal_ = false;

  CDownloadLibrary library_;
  CDownloadConductor conductor_;
  std::chrono::steady_clock::time_point jobStart_;
  // From the start of the job to its end, for the summary.
  double jobSeconds_ = 0;
  JobProgressInfo progress_{};
  bool haveProgress_ = false;
  bool liveLineShown_ = false;
  JobTransferInfo transfer_{};
  // The tenth of the engine update last told, so a fast update is not a flood.
  int updateTenthShown_ = -1;
  // The tenth of the publisher's check of the files last told.
  int checkTenthShown_ = -1;

  bool ended_ = false;
  int status_ = kQdxdlFailed;
};
