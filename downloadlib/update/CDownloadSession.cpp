/*
 * Fetches one address after another over a fresh exchange each. Start asks the progress file for
 * an address, OnHttpHead fixes the expected length, OnHttpData holds out for the whole body, and
 * OnHttpComplete hands it over, then either reports the end or calls Start again. busy_ is cleared
 * before a failure or the end is reported, so the listener finds the session idle.
 */
#include "downloadlib/update/CDownloadSession.h"

CDownloadSession::CDownloadSession() = default;

CDownloadSession::~CDownloadSession() { Stop(); }

void CDownloadSession::SetListener(IDownloadSessionEventListener* listener, void* context) {
  listener_ = listener;
  listenerContext_ = context;
  mode_ = 0;
}

void CDownloadSession::SetProgressFile(IProgressFile* file) { progressFile_ = file; }

void CDownloadSession::Start() {
  if (!progressFile_) return;
  // Held in a local first, so that a missing or empty address leaves a running exchange and url_
  // as they are.
  std::string next;
  if (!progressFile_->NextUrl(next) || next.empty()) return;
  // A start while an exchange runs replaces it; the old one must not report.
  Stop();
  url_ = std::move(next);
  busy_ = 1;
  mode_ = progressFile_->ModeOf(url_.c_str());
  contentLength_ = 0;
  OpenExchange(url_);
}

void CDownloadSession::Stop() {
  busy_ = 0;
  exchange_.End();
}

void CDownloadSession::Fail(int code, bool) {
  busy_ = 0;
  exchange_.End();
  if (listener_) listener_->OnSessionFailed(listenerContext_, code);
}

void CDownloadSession::OnConnected() {
  contentLength_ = 0;
  if (listener_) listener_->OnSessionConnected(listenerContext_);
}

void CDownloadSession::OnHttpHead(int32_t) {
  const HttpExchange::Head head = exchange_.ReadHead();
  if (head.status != HttpExchange::kStatusOk || head.contentLength <= 0) {
    Fail(kFailedUnusable, false);
    return;
  }
  contentLength_ = head.contentLength;
  if (mode_ == kModeData && listener_) listener_->OnSessionHeadReceived(listenerContext_, url_.c_str(), contentLength_);
}

int32_t CDownloadSession::OnHttpData(int32_t, const uint8_t* data, int32_t length) {
  // The body waits in the connection's receive buffer, offered again with every
  // delivery, until all of it is there; then it is copied once.
  if (length < contentLength_) {
    if (mode_ == kModeData && listener_) listener_->OnSessionBodyProgress(listenerContext_, url_.c_str(), length);
    return 0;
  }
  // The cast cannot overflow, since the length is no larger than the 32-bit count just compared.
  // With 1000 expected and 1200 waiting, 1000 bytes are copied and reported as consumed.
  const int32_t whole = static_cast<int32_t>(contentLength_);
  body_.assign(data, data + whole);
  if (mode_ == kModeData && listener_) {
    listener_->OnSessionBodyProgress(listenerContext_, url_.c_str(), contentLength_);
  }
  return whole;
}

void CDownloadSession::OnHttpComplete(int32_t) {
  int code = 0;
  if (progressFile_) code = progressFile_->Consume(url_.c_str(), body_.data(), contentLength_, &mode_);
  exchange_.End();
  busy_ = 0;
  if (!progressFile_ || progressFile_->IsDone()) {
    if (listener_) {
      // The result borrows url_, so its address lasts no longer than this session. The listener
      // may destroy the session during the call, hence no member is touched afterwards.
      listener_->OnSessionDone(listenerContext_, DownloadSessionResult{url_.c_str(), contentLength_, mode_, code});
    }
    return;
  }
  Start();
}
