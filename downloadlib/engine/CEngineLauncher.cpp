/*
 * Drives one engine launch as a chain of worker-loop callbacks: a one-shot timer installs the
 * packaged engine and begins the update, the updater's finish stores its results and may start
 * polling the port, and Report turns those stored results into one verdict for the listener. Other
 * updater events pass straight through to the listener.
 */
#include "downloadlib/engine/CEngineLauncher.h"

#include "downloadlib/CJobManager.h"
#include "downloadlib/base/ServiceLog.h"
#include "downloadlib/engine/CBinaryExecute_V3.h"
#include "downloadlib/engine/PackagedEngine.h"
#include "ndx/nodrixqos/util/utSettings.h"
#include "sys/Clock.h"

namespace {

// The delay of the update's beginning: only past the constructor's caller.
constexpr uint32_t kNextTurnMs = 1;

}  // namespace

CEngineLauncher::CEngineLauncher() : downloader_(std::make_unique<CDownloader>()) {
  downloader_->SetOwner(this);
  downloader_->SetEngineStarter([] { return EngineBinary().Run(CJobManager::ElevationPermission()); });
  if (beginTimer_.CreateInstance(CID_cpCTimer)) {
    beginTimer_->Start(kNextTurnMs, &CEngineLauncher::OnBeginTimer, this, kBeginTimerTag, tvSmartPtr<>());
  }
}

// The timers hold a raw pointer to this object, so they stop first. The updater is declared first
// and would otherwise be destroyed last, after the members its callbacks use.
CEngineLauncher::~CEngineLauncher() {
  if (beginTimer_) beginTimer_->Stop();
  if (readyTimer_) readyTimer_->Stop();
  downloader_.reset();
}

void CEngineLauncher::SetListener(ILauncherEventListener* listener) { listener_ = listener; }

void CEngineLauncher::OnBeginTimer(void* self) {
  auto* launcher = static_cast<CEngineLauncher*>(self);
  launcher->beginTimer_->Stop();
  // A packaged engine fills an empty engine folder before the manifest may
  // bring a newer one.
  InstallPackagedEngine();
  launcher->downloader_->BeginUpdate();
}

void CEngineLauncher::OnDownloaderWaitingForNetwork() {
  if (listener_) listener_->OnLauncherWaitingForNetwork();
}

void CEngineLauncher::OnDownloaderFileSize(const char* url, int64_t size) {
  if (listener_) listener_->OnLauncherFileSize(url, size);
}

void CEngineLauncher::OnDownloaderFileProgress(const char* url, int64_t bytes) {
  if (listener_) listener_->OnLauncherFileProgress(url, bytes);
}

void CEngineLauncher::OnDownloaderFinished(int engineStarted, int updateSucceeded, const char* version) {
  engineStarted_ = engineStarted;
  updateSucceeded_ = updateSucceeded;
  version_ = version ? version : "";
  // Without a started engine there is no port to wait for, and without a timer no way to wait, so
  // the verdict goes out at once.
  if (engineStarted != 1 || (!readyTimer_ && !readyTimer_.CreateInstance(CID_cpCTimer))) {
    Report();
    return;
  }
  // The engine takes a moment to open its port; the route's first connect
  // should find it listening, but the worker must not stop for it.
  servicelog::WriteLine("[MeshloadLib] Begin WFII");
  readySinceMs_ = sys::monotonicMs();
  readyTimer_->Start(kReadyPollMs, &CEngineLauncher::OnReadyTimer, this, kReadyTimerTag, tvSmartPtr<>());
  probe_.Poll(utEnginePort());
}

void CEngineLauncher::OnReadyTimer(void* self) {
  auto* launcher = static_cast<CEngineLauncher*>(self);
  const bool listening = launcher->probe_.Poll(utEnginePort());
  // Running out of time ends the wait just as success does: after 10000 ms the engine is reported
  // ready even if nothing listens yet, and the route's own connect decides.
  if (!listening && sys::monotonicMs() - launcher->readySinceMs_ < kReadyWaitMs) return;
  launcher->readyTimer_->Stop();
  servicelog::WriteLine("[MeshloadLib] End WFII");
  launcher->Report();
}

void CEngineLauncher::Report() {
  // The log line and the verdict use different tests: started 1 with succeeded 0 logs "Patch Fail"
  // and still reports OnEngineReady, because a running engine is enough for the route.
  const bool patched = updateSucceeded_ != 0 && !version_.empty();
  servicelog::WriteLine(patched ? "[MeshloadLib] Patch Success" : "[MeshloadLib] Patch Fail");
  if (!listener_) return;
  if (engineStarted_ == 1 || updateSucceeded_ == 1) {
    listener_->OnEngineReady();
  } else {
    listener_->OnEngineUpdateFailed();
  }
}

void CEngineLauncher::OnDownloaderFailed(int code) {
  if (listener_) listener_->OnLauncherFailed(code);
}

std::unique_ptr<IEngineLauncher> MakeEngineLauncher() { return std::make_unique<CEngineLauncher>(); }
