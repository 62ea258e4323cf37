#include "downloadlib/update/CDownloader.h"

#include "downloadlib/base/ServiceLog.h"
#include "downloadlib/http/ExchangeSession.h"
#include "downloadlib/http/HttpUrl.h"
#include "ndx/nodrixqos/util/utSettings.h"
#include "sys/Environment.h"

namespace {

// The modes of the body a session ended with (CDownloadFile's modes).
constexpr int kManifestBody = CDownloadFile::kModeManifest;
constexpr int kArchiveBody = CDownloadFile::kModeData;

// Results of an update file that end the whole update.
bool endsUpdate(int code) { return code == kListExtractionFailed || code == kListEngineFolderUnavailable; }

}  // namespace

CDownloader::CDownloader() {
  fileList_.SetLogSink([](std::string_view line) { servicelog::WriteLine(line); });
  servicelog::WriteLine("[MeshloadLib] Initialize Downloader");
}

CDownloader::~CDownloader() {
  if (waitTimer_) waitTimer_->Stop();
  if (turnTimer_) turnTimer_->Stop();
  sessions_.clear();
  retired_.clear();
  servicelog::WriteLine("[MeshloadLib] Finalize Downloader");
}

void CDownloader::BeginUpdate() {
  const std::string manifest = utGetSetting(utSetting::UpdateManifestUrl);
  fileList_.AddFile(manifest.c_str(), nullptr, nullptr, nullptr);
  CDownloadFile* file = fileList_.SelectNext();
  CDownloadSession* session = file ? IdleSession(true) : nullptr;
  if (!session) {
    // No manifest address: nothing is fetched, the engine is only started.
    NextTurn(true);
    return;
  }
  servicelog::WriteLine("[MeshloadLib] Begin Update");
  session->SetProgressFile(file);
  session->Start();
}

CDownloadSession* CDownloader::IdleSession(bool create) {
  for (const auto& session : sessions_) {
    if (!session->Busy()) return session.get();
  }
  if (!create) return nullptr;
  auto session = std::make_unique<CDownloadSession>();
  session->SetListener(this, session.get());
  sessions_.push_back(std::move(session));
  return sessions_.back().get();
}

bool CDownloader::StartNext(bool create) {
  if (ended_) return false;
  if (!fileList_.HasFiles()) {
    Finish();
    return false;
  }
  CDownloadSession* session = IdleSession(create);
  if (!session) return false;
  CDownloadFile* file = fileList_.SelectNext();
  if (!file) return false;
  session->SetProgressFile(file);
  session->Start();
  return true;
}

void CDownloader::StartAll() {
  const int count = fileList_.FileCount();
  if (count == 0) {
    Finish();
    return;
  }
  const AliveFlag::Watcher alive = alive_.Watch();
  for (int i = 0; i < count && *alive && !ended_; ++i) StartNext(true);
}

void CDownloader::Finish() {
  if (ended_) return;
  ended_ = true;
  if (waitTimer_) waitTimer_->Stop();
  const int started = starter_ ? starter_() : 0;
  if (owner_) owner_->OnDownloaderFinished(started, result_.success, fileList_.Version().c_str());
}

void CDownloader::WaitForNetwork() {
  if (Waiting()) return;
  if (!waitTimer_ && !waitTimer_.CreateInstance(CID_cpCTimer)) return;
  fileList_.SetUnlimited(true);
  waitTimer_->Start(kWaitPeriodMs, &CDownloader::OnWaitTimer, this, kWaitTimerTag, tvSmartPtr<>());
  if (owner_) owner_->OnDownloaderWaitingForNetwork();
}

void CDownloader::NextTurn(bool startNext, uint32_t delayMs) {
  if (startNext) startPending_ = true;
  if (!turnTimer_ && !turnTimer_.CreateInstance(CID_cpCTimer)) return;
  // A turn already due sooner serves this request too.
  if (turnTimer_->IsRunning() && turnDelayMs_ <= delayMs) return;
  turnDelayMs_ = delayMs;
  turnTimer_->Start(delayMs, &CDownloader::OnTurnTimer, this, kTurnTimerTag, tvSmartPtr<>());
}

bool CDownloader::AnySessionBusy() const {
  for (const auto& session : sessions_) {
    if (session->Busy()) return true;
  }
  return false;
}

void CDownloader::OnWaitTimer(void* self) {
  auto* downloader = static_cast<CDownloader*>(self);
  // A session left idle by a finished file does not stop the retry: only one
  // that is still at work does.
  if (!downloader->AnySessionBusy()) downloader->StartNext(true);
}

void CDownloader::OnTurnTimer(void* self) {
  auto* downloader = static_cast<CDownloader*>(self);
  downloader->turnTimer_->Stop();
  downloader->retired_.clear();
  if (!downloader->startPending_) return;
  downloader->startPending_ = false;
  downloader->StartNext(true);
}

void CDownloader::OnSessionConnected(void*) {
  if (waitTimer_) waitTimer_->Stop();
  fileList_.SetUnlimited(false);
}

void CDownloader::OnSessionHeadReceived(void*, const char* url, int64_t contentLength) {
  if (owner_) owner_->OnDownloaderFileSize(url, contentLength);
}

void CDownloader::OnSessionBodyProgress(void*, const char* url, int64_t bytesAvailable) {
  if (owner_) owner_->OnDownloaderFileProgress(url, bytesAvailable);
}

void CDownloader::OnSessionFailed(void* context, int code) {
  auto* session = static_cast<CDownloadSession*>(context);
  const std::string url = session->Url();
  session->SetProgressFile(nullptr);
  // A file whose last attempt failed leaves the update without its data.
  const bool gaveUp = fileList_.MarkResult(url.c_str(), false);
  if (gaveUp) result_.success = 0;
  servicelog::WriteFormatted("[MeshloadLib] Session Error (URL: %s)(Code: %d)", httpurl::WithoutUserInfo(url).c_str(), code);
  for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
    if (it->get() == session) {
      retired_.splice(retired_.end(), sessions_, it);
      break;
    }
  }
  if (ended_) return;
  if (code == kFailedUnreachable) {
    if (!sys::internetConnected()) {
      // The wait timer makes the next attempt; the turn only drops the session.
      NextTurn(false);
      WaitForNetwork();
      return;
    }
    // With a connection the host itself is at fault: waiting would never end,
    // so its attempts count again. They are spaced so that a name that just
    // failed to resolve is looked up afresh before the last one.
    if (waitTimer_) waitTimer_->Stop();
    fileList_.SetUnlimited(false);
    NextTurn(true, gaveUp ? kNextTurnMs : kUnreachableRetryMs);
    return;
  }
  NextTurn(true);
}

void CDownloader::OnSessionDone(void* context, const DownloadSessionResult& result) {
  auto* session = static_cast<CDownloadSession*>(context);
  session->SetProgressFile(nullptr);
  if (ended_) return;
  const std::string url = result.url;
  if (endsUpdate(result.code)) {
    ended_ = true;
    if (waitTimer_) waitTimer_->Stop();
    servicelog::WriteFormatted("[MeshloadLib] 엔진 다운로드 실패 result : %d", result.code);
    if (owner_) owner_->OnDownloaderFailed(1);
    return;
  }
  if (result.code == 9) servicelog::WriteFormatted("[MeshloadLib] 방화벽 이미지파일 등록 실패 result : %d", result.code);
  result_.Note(result.code);
  const bool ok = result.code == kListDone || result.code == kListExtractionCode5;
  fileList_.MarkResult(url.c_str(), ok);
  servicelog::WriteFormatted("[MeshloadLib] Download Completed (URL: %s)(Code: %d)", httpurl::WithoutUserInfo(url).c_str(),
                             result.code);
  if (result.mode == kManifestBody) {
    StartAll();
  } else if (result.mode == kArchiveBody) {
    StartNext(false);
  }
}
