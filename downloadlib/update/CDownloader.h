// The engine updater: brings the local download engine up to date before it is
// started.
//
// It downloads the update manifest (the update-manifest setting), lets the
// update file list decide which archives to fetch, downloads them in parallel
// with one CDownloadSession each, has the list verify and unpack each one, and
// once the list is empty starts the engine through the engine starter its owner
// gave and reports Finished. An unpackable archive or an unusable engine folder
// ends the update with Failed instead.
//
// Failures of a session are followed up on a later turn of the worker loop (a
// short timer), never inside the failing session's own call chain. A connection
// failure spends one of the file's attempts; an unreachable host does so too,
// after a pause, while the system reports an Internet connection, and
// otherwise makes the updater wait: every file's attempts stop counting and a
// new attempt starts every second while no session runs, until a connection
// comes up. A file that spends its last attempt counts as a failed file of the
// update.
//
// After Finished or Failed the updater does nothing more. Owned by the engine
// launcher, which may destroy it from inside any owner call. Worker thread,
// under the library lock.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "downloadlib/base/AliveFlag.h"
#include "downloadlib/update/CDownloadFileList.h"
#include "downloadlib/update/CDownloadSession.h"
#include "downloadlib/update/CUpdateResult.h"
#include "downloadlib/update/IDownloadSessionEventListener.h"
#include "downloadlib/update/IDownloaderEventListener.h"
#include "ndx/nodrixqos/core/tvSmartPtr.h"
#include "ndx/nodrixqos/platform/cpCTimer.h"

class CDownloader : public IDownloadSessionEventListener {
 public:
  // Starts the engine program; 1 when a process was started, else 0.
  using EngineStarter = std::function<int()>;

  static constexpr uint32_t kWaitTimerTag = 0x2000020;
  static constexpr uint32_t kTurnTimerTag = 0x2000021;
  static constexpr uint32_t kWaitPeriodMs = 1000;
  // The delay of a follow-up that only has to leave the current call chain.
  static constexpr uint32_t kNextTurnMs = 1;
  // The pause before another attempt at a host that could not be reached while
  // the system reports a connection: longer than the host address cache keeps
  // a failed lookup (5 s) over two pauses.
  static constexpr uint32_t kUnreachableRetryMs = 3000;

  CDownloader();
  virtual ~CDownloader();
  CDownloader(const CDownloader&) = delete;
  CDownloader& operator=(const CDownloader&) = delete;

  void SetOwner(IDownloaderEventListener* owner) { owner_ = owner; }
  void SetEngineStarter(EngineStarter starter) { starter_ = std::move(starter); }

  // Adds the manifest (the update-manifest setting) as the first file and starts
  // its download.
  void BeginUpdate();

  // One StartNext per file of the list, so that all of them download at once;
  // Finish when the list is empty. Runs after the manifest has arrived.
  void StartAll();

  // The list, for the owner and the tests.
  CDownloadFileList& Files() { return fileList_; }
  const CDownloadFileList& Files() const { return fileList_; }
  const CUpdateResult& Result() const { return result_; }
  bool Waiting() const { return waitTimer_ && waitTimer_->IsRunning(); }
  size_t SessionCount() const { return sessions_.size(); }

  // IDownloadSessionEventListener; the context is the session.
  void OnSessionConnected(void* context) override;
  void OnSessionDone(void* context, const DownloadSessionResult& result) override;
  void OnSessionFailed(void* context, int code) override;
  void OnSessionHeadReceived(void* context, const char* url, int64_t contentLength) override;
  void OnSessionBodyProgress(void* context, const char* url, int64_t bytesAvailable) override;

 private:
  // The first idle session, else (when create) a new one; null when none.
  CDownloadSession* IdleSession(bool create);
  // Starts the next file that agrees to an attempt; Finish when no file is left.
  // True when a download was started.
  bool StartNext(bool create);
  // Starts the engine and reports Finished, once.
  void Finish();
  void WaitForNetwork();
  // On a later turn of the loop (after delayMs): drops the retired sessions
  // and, when startNext, runs StartNext(true).
  void NextTurn(bool startNext, uint32_t delayMs = kNextTurnMs);
  bool AnySessionBusy() const;

  static void OnWaitTimer(void* self);
  static void OnTurnTimer(void* self);

  IDownloaderEventListener* owner_ = nullptr;
  EngineStarter starter_;
  CDownloadFileList fileList_;
  CUpdateResult result_;
  std::list<std::unique_ptr<CDownloadSession>> sessions_;
  // Sessions that failed, kept until the next turn: their own call chain is
  // still on the stack when they report.
  std::list<std::unique_ptr<CDownloadSession>> retired_;
  tvSmartPtr<cpCTimer> waitTimer_;
  tvSmartPtr<cpCTimer> turnTimer_;
  uint32_t turnDelayMs_ = 0;
  bool startPending_ = false;
  bool ended_ = false;
  AliveFlag alive_;
};
