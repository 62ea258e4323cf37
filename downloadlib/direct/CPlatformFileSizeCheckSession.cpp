#include "downloadlib/direct/CPlatformFileSizeCheckSession.h"

#include <utility>

#include "downloadlib/DownloadLibTypes.h"
#include "downloadlib/direct/DirectRouteSupport.h"
#include "downloadlib/update/HttpUrl.h"
#include "ndx/nodrixqos/core/tvCString.h"
#include "ndx/nodrixqos/core/tvTextConvert.h"
#include "ndx/nodrixqos/layers/tvIHttpClientExLayer.h"
#include "ndx/nodrixqos/platform/cpCQoSContextAction.h"
#include "sys/File.h"

CPlatformFileSizeCheckSession::CPlatformFileSizeCheckSession() = default;

CPlatformFileSizeCheckSession::~CPlatformFileSizeCheckSession() {
  if (retryTimer_) retryTimer_->Stop();
  TearDown();
}

void CPlatformFileSizeCheckSession::SetCheckListener(IPlatformFileSizeCheckSessionEventListener* listener) {
  listener_ = listener;
}

void CPlatformFileSizeCheckSession::StartMeasure(JobFileEntry* record) {
  if (record_ || !record) return;
  record_ = record;
  candidates_ = directroute::splitCandidates(record->url);
  candidateIndex_ = 0;
  url_ = candidates_.empty() ? std::string() : candidates_.front();
  MakeRequest();
}

void CPlatformFileSizeCheckSession::MakeRequest() {
  if (finished_) return;
  if (attempts_ >= kRequestsPerCandidate) {
    attempts_ = 0;
    ++candidateIndex_;
    if (candidateIndex_ >= candidates_.size()) {
      Fail(LIB_NOTICE_JOB_FAILED);
      return;
    }
    url_ = candidates_[candidateIndex_];
    redirectUrl_.clear();
  }
  if (stack_) return;
  const std::string& target = redirectUrl_.empty() ? url_ : redirectUrl_;

  directroute::LibraryLockGuard guard;
  tvSmartPtr<tvIQoSContext> context;
  tvIHttpClientExLayer* http = nullptr;
  if (context.CreateInstance(CID_cpCQoSContext) &&
      tvSucceeded(context->Open(kQoSActionHigh, kQoSEventConnectFailed | kQoSEventIdleTimeout, nullptr))) {
    const int32_t connectTimeout = kConnectTimeoutSeconds;
    const int32_t idleLimit = kIdleLimitSeconds;
    context->SetOption(kQoSOptionConnectTimeout, &connectTimeout);
    context->SetOption(kQoSOptionIdleLimit, &idleLimit);
    if (tvSucceeded(context->AddLayer(CID_nwCHttpClientExLayer, false))) {
      http = dynamic_cast<tvIHttpClientExLayer*>(context->GetTopLayer());
    }
  }
  ++attempts_;
  if (!http) {
    if (context) {
      context->Close();
      directroute::deferRelease(std::move(context));
    }
    ScheduleRetry();
    return;
  }
  stack_ = context;
  http_ = http;
  http->SetEventListener(this, 0);
  if (tvSucceeded(http->OpenUrl(target.c_str()))) {
    http->SendGet();
  } else {
    // Nothing was connected, so no event would follow: the close from the loop
    // reports it like a lost connection.
    stack_->RequestClose();
  }
}

void CPlatformFileSizeCheckSession::TearDown() {
  if (http_) http_->SetEventListener(nullptr, 0);
  http_ = nullptr;
  if (stack_) {
    tvSmartPtr<tvIQoSContext> stack = std::move(stack_);
    stack->Close();
    directroute::deferRelease(std::move(stack));
  }
}

void CPlatformFileSizeCheckSession::ScheduleRetry() {
  if (finished_) return;
  if (!retryTimer_ && !retryTimer_.CreateInstance(CID_cpCTimer)) return;
  retryTimer_->Start(kRetryDelayMs, &CPlatformFileSizeCheckSession::OnRetryTimer, this, kRetryTimerTag,
                     tvSmartPtr<>());
}

void CPlatformFileSizeCheckSession::OnRetryTimer(void* self) {
  auto* session = static_cast<CPlatformFileSizeCheckSession*>(self);
  session->retryTimer_->Stop();
  session->MakeRequest();
}

void CPlatformFileSizeCheckSession::Fail(int code) {
  finished_ = true;
  TearDown();
  const std::string text = record_ ? record_->url.substr(0, kMaxFailureText) : std::string();
  if (listener_) listener_->OnSizeCheckFailed(this, code, text.c_str());
}

void CPlatformFileSizeCheckSession::OnHttpConnected(int32_t) {}

void CPlatformFileSizeCheckSession::OnHttpHead(int32_t) {
  if (!stack_ || !http_) return;
  int32_t status = 0;
  int64_t length = 0;
  tvCString location;
  tvCString converted;
  http_->GetStatusCode(&status);
  http_->GetContentLength(&length);
  if (tvSucceeded(http_->GetResponseHeader("Location:", location))) tvUtf8ToAnsi(location, converted);
  const std::string requested = redirectUrl_.empty() ? url_ : redirectUrl_;
  TearDown();

  if (status == 302 || status == 303) {
    // Redirects count against the candidate's requests, so a chain of them ends.
    redirectUrl_ = httpurl::ResolveReference(requested, converted.c_str());
    MakeRequest();
    return;
  }
  if (status != 200) {
    Fail(LIB_NOTICE_JOB_FAILED);
    return;
  }
  int64_t free = sys::freeBytes(record_->folder);
  if (free < 0) free = 0;
  // An empty file (Content-Length 0) is measured like any other: it is created
  // empty and needs no room.
  if (length == 0 || (length > 0 && free > length)) {
    finished_ = true;
    record_->size = length;
    if (listener_) listener_->OnSizeMeasured(this);
    return;
  }
  Fail(length <= 0 || free == length ? LIB_NOTICE_JOB_FAILED : LIB_NOTICE_DISK_FULL);
}

int32_t CPlatformFileSizeCheckSession::OnHttpData(int32_t, const uint8_t*, int32_t length) {
  TearDown();
  return length;
}

void CPlatformFileSizeCheckSession::OnHttpComplete(int32_t) {}

void CPlatformFileSizeCheckSession::OnHttpSendDrained(int32_t) {}

void CPlatformFileSizeCheckSession::OnHttpClosed(int32_t) {
  if (!stack_) return;
  TearDown();
  ScheduleRetry();
}

void CPlatformFileSizeCheckSession::OnHttpConnectTimeout(int32_t) {
  if (!stack_) return;
  tvSmartPtr<tvIQoSContext> stack = stack_;
  stack->Close();
}

void CPlatformFileSizeCheckSession::OnHttpRecvTimeout(int32_t) {
  if (!stack_) return;
  tvSmartPtr<tvIQoSContext> stack = stack_;
  stack->Close();
}

void CPlatformFileSizeCheckSession::OnHttpHostUnreach(int32_t) {}
