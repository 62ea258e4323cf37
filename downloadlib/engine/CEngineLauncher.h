// The engine launcher: brings the local engine up to date through its updater
// (CDownloader), starts it, and tells the engine route whether it is ready.
//
// The update begins on a later turn of the worker loop, never inside the
// constructor or SetListener, after the packaged engine has been copied into an
// empty engine folder (InstallPackagedEngine). When the updater has started the engine, the
// launcher waits, on the worker loop and without blocking it, until something
// accepts connections on 127.0.0.1 at the engine port, at most kReadyWaitMs,
// between the lines "Begin WFII" and "End WFII"; then it reports:
//
//     updater Finished(started, succeeded, version)
//       succeeded and version        "Patch Success", else "Patch Fail"
//       started or succeeded         EngineReady
//       neither                      EngineUpdateFailed
//     updater Failed(kind)           Failed(kind)
//     updater WaitingForNetwork      WaitingForNetwork
//     updater FileSize, FileProgress passed on
//
// Owned by the engine route, which may destroy it from inside any listener
// call: every call to the listener is the last thing a handler does.
// Destroying it destroys the updater and any download in progress; a started
// engine keeps running. Worker thread, under the library lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "downloadlib/base/AliveFlag.h"
#include "downloadlib/engine/EnginePortProbe.h"
#include "downloadlib/engine/IEngineLauncher.h"
#include "downloadlib/engine/ILauncherEventListener.h"
#include "downloadlib/update/CDownloader.h"
#include "downloadlib/update/IDownloaderEventListener.h"
#include "ndx/nodrixqos/core/tvSmartPtr.h"
#include "ndx/nodrixqos/platform/cpCTimer.h"

class CEngineLauncher : public IEngineLauncher, public IDownloaderEventListener {
 public:
  static constexpr uint32_t kBeginTimerTag = 0x2000030;
  static constexpr uint32_t kReadyTimerTag = 0x2000031;
  static constexpr uint32_t kReadyPollMs = 100;
  static constexpr int64_t kReadyWaitMs = 10000;

  CEngineLauncher();
  ~CEngineLauncher() override;
  CEngineLauncher(const CEngineLauncher&) = delete;
  CEngineLauncher& operator=(const CEngineLauncher&) = delete;

  // IEngineLauncher
  void SetListener(ILauncherEventListener* listener) override;

  // IDownloaderEventListener
  void OnDownloaderWaitingForNetwork() override;
  void OnDownloaderFileSize(const char* url, int64_t size) override;
  void OnDownloaderFileProgress(const char* url, int64_t bytes) override;
  void OnDownloaderFinished(int engineStarted, int updateSucceeded, const char* version) override;
  void OnDownloaderFailed(int code) override;

 private:
  // Logs the patch outcome and reports EngineReady or EngineUpdateFailed.
  void Report();

  static void OnBeginTimer(void* self);
  static void OnReadyTimer(void* self);

  std::unique_ptr<CDownloader> downloader_;
  ILauncherEventListener* listener_ = nullptr;
  tvSmartPtr<cpCTimer> beginTimer_;
  tvSmartPtr<cpCTimer> readyTimer_;
  EnginePortProbe probe_;
  int64_t readySinceMs_ = 0;
  int engineStarted_ = 0;
  int updateSucceeded_ = 0;
  std::string version_;
  AliveFlag alive_;
};

// A launcher that has begun its work, for the engine route's EngineLauncherFactory.
std::unique_ptr<IEngineLauncher> MakeEngineLauncher();
