/*
 * Runs a download as a chain of exchanges on one member: Download builds the plan, Open starts the
 * tick and opens the plan's URL, and the response head leads to a buffer, a redirect through Open
 * again, or a failure. Body pieces fill the buffer up to contentLength_, and completion sets
 * complete_, which GetSize and CopyTo test before handing anything out. Success, failure, redirect
 * and Stop all pass through TearDown, which stops the tick together with the exchange.
 */
#include "downloadlib/update/CDataDownloadSession.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ndx/nodrixqos/platform/cpCTimer.h"

void CDataDownloadSession::FreeBuffer::operator()(char* p) const { std::free(p); }

CDataDownloadSession::CDataDownloadSession() = default;

CDataDownloadSession::~CDataDownloadSession() {
  TearDown(false);
  // The tick holds a bare pointer to this session, so it is stopped in TearDown before it is
  // released.
  tick_.reset();
}

void CDataDownloadSession::SetListener(IDataDownloadSessionEventListener* listener) { listener_ = listener; }

void CDataDownloadSession::Download(const char* url) {
  if (!url || !*url) return;
  // The old exchange must not report into the new download.
  TearDown(false);
  plan_ = RequestPlan(url, requestrules::kListDownload);
  Open();
}

void CDataDownloadSession::Stop() { TearDown(false); }

int CDataDownloadSession::GetSize(int64_t* size) const {
  if (!size || !complete_ || contentLength_ <= 0) return LIB_ERR_FAILED;
  *size = contentLength_;
  return LIB_OK;
}

int CDataDownloadSession::CopyTo(const DataBuffer& buffer) const {
  if (!complete_ || contentLength_ <= 0 || !buffer.data || buffer.size != contentLength_) return LIB_ERR_FAILED;
  std::memcpy(buffer.data, buffer_.get(), static_cast<size_t>(contentLength_));
  return LIB_OK;
}

void CDataDownloadSession::Open() {
  if (!tick_) tick_.CreateInstance(CID_cpCTimer);
  // A redirect arrives here with the tick stopped by TearDown, so it is started again for the next
  // exchange.
  if (tick_ && !tick_->IsRunning()) tick_->Start(kTickPeriodMs, &CDataDownloadSession::OnTick, this, kTickTimerTag, {});
  plan_.Begin();
  OpenExchange(plan_.Url());
}

void CDataDownloadSession::TearDown(bool markAddressBad) {
  if (tick_) tick_->Stop();
  exchange_.End(markAddressBad);
}

void CDataDownloadSession::Fail(int code, bool markAddressBad) {
  // Torn down before the report, so a download the listener starts from inside it is not ended
  // afterwards.
  TearDown(markAddressBad);
  if (listener_) listener_->OnDataDownloadFailed(code);
}

void CDataDownloadSession::OnTick(void* self) {
  auto* session = static_cast<CDataDownloadSession*>(self);
  if (session->listener_) session->listener_->OnDataDownloadTick();
}

void CDataDownloadSession::OnConnected() {
  // The previous body stops being available here, although its memory stays until a later head
  // replaces it.
  complete_ = false;
  contentLength_ = 0;
}

void CDataDownloadSession::OnHttpHead(int32_t) {
  const HttpExchange::Head head = exchange_.ReadHead();

  if (head.status == HttpExchange::kStatusOk) {
    plan_.Answered();
    const int64_t length = head.contentLength;
    // A body without a Content-Length has no end but the connection's close, so
    // nothing would tell a whole list from a cut one.
    if (length <= 0) {
      Fail(kFailedUnusable, true);
      return;
    }
    if (length > kMaxBodyBytes) {
      Fail(kFailedUnusable, false);
      return;
    }
    // The checks above keep length between 1 and kMaxBodyBytes. calloc runs before reset frees the
    // previous body, so both can exist for a moment.
    buffer_.reset(static_cast<char*>(std::calloc(static_cast<size_t>(length), 1)));
    if (!buffer_) {
      Fail(kFailedUnusable, true);
      return;
    }
    received_ = 0;
    contentLength_ = length;
    return;
  }

  if (plan_.IsRedirect(head.status)) {
    TearDown(false);
    // Without retries the plan answers a redirect with its target or gives up.
    if (plan_.Redirected(head.location).next != RequestPlan::Next::FollowRedirect) {
      if (listener_) listener_->OnDataDownloadFailed(kFailedUnusable);
      return;
    }
    Open();
    return;
  }

  Fail(kFailedUnusable, true);
}

int32_t CDataDownloadSession::OnHttpData(int32_t, const uint8_t* data, int32_t length) {
  // The layer offers no more than the Content-Length; the copy is held to the
  // buffer's room all the same.
  if (buffer_ && length > 0) {
    // With contentLength_ 10 and received_ 8, a piece of 5 bytes copies 2 and still returns 5.
    const int64_t room = contentLength_ - received_;
    const int64_t n = std::min<int64_t>(length, room);
    if (n > 0) {
      std::memcpy(buffer_.get() + received_, data, static_cast<size_t>(n));
      received_ += n;
    }
  }
  return length;
}

void CDataDownloadSession::OnHttpComplete(int32_t) {
  TearDown(false);
  // Set before the report so that the listener can call GetSize and CopyTo from inside it.
  complete_ = true;
  if (listener_) listener_->OnDataDownloadFinished(buffer_.get(), contentLength_);
}
