/*
 * Learns one file's size from a response head, without loading the body, and compares it with the
 * free space. StartMeasure sets up the request plan, which decides after each unsuccessful request
 * whether another follows or the measure fails. Lost connections and failed opens wait for the
 * retry tick, while ordinary redirects and unusable statuses are acted on at once. finished_ is
 * set before either report, because the checker may destroy the session inside it.
 */
#include "downloadlib/direct/CPlatformFileSizeCheckSession.h"

#include <utility>

#include "downloadlib/base/DownloadLibTypes.h"
#include "downloadlib/base/ServiceLog.h"
#include "downloadlib/direct/DirectRouteSupport.h"
#include "downloadlib/http/HttpUrl.h"
#include "sys/File.h"

CPlatformFileSizeCheckSession::CPlatformFileSizeCheckSession() = default;

CPlatformFileSizeCheckSession::~CPlatformFileSizeCheckSession() {
  // The timer stops first, so no tick can open a new request while the exchange is being ended.
  retry_.Stop();
  exchange_.End();
}

void CPlatformFileSizeCheckSession::SetCheckListener(IPlatformFileSizeCheckSessionEventListener* listener) {
  listener_ = listener;
}

void CPlatformFileSizeCheckSession::StartMeasure(JobFileEntry* record) {
  // One session measures one record: a second call is ignored.
  if (record_ || !record) return;
  record_ = record;
  plan_ = RequestPlan(record->url, requestrules::kDirectSizeCheck);
  MakeRequest();
}

void CPlatformFileSizeCheckSession::MakeRequest() {
  if (finished_ || exchange_) return;
  HttpExchange::Settings settings;
  settings.connectTimeoutSeconds = directroute::kRequestTimeoutSeconds;
  settings.idleLimitSeconds = directroute::kRequestTimeoutSeconds;
  plan_.Begin();
  why_.clear();
  // One that cannot be built or opened is a failed request like a lost connection.
  if (!exchange_.Open(settings, this, plan_.Url())) {
    why_ = exchange_.FailureReason();
    // Left to the retry tick instead of calling Follow here, so a run of failed opens does not
    // nest Follow and MakeRequest ever deeper.
    RetryLater(plan_.Failed());
  }
}

void CPlatformFileSizeCheckSession::Follow(RequestPlan::Decision decision) {
  if (decision.next == RequestPlan::Next::GiveUp) {
    Fail(LIB_NOTICE_JOB_FAILED, why_);
    return;
  }
  MakeRequest();
}

void CPlatformFileSizeCheckSession::RetryLater(RequestPlan::Decision decision) {
  if (!finished_) retry_.Later(decision);
}

void CPlatformFileSizeCheckSession::Retry(RequestPlan::Decision decision) {
  if (finished_ || exchange_) return;
  Follow(decision);
}

void CPlatformFileSizeCheckSession::Fail(int code, const std::string& why) {
  finished_ = true;
  exchange_.End();
  const std::string line = httpurl::FailureLine(plan_.Url(), why, kMaxFailureText);
  servicelog::WriteFormatted("[MeshloadLib] FileSizeCheck Failed : %s", line.c_str());
  // A full disk keeps its text the URL: the code says why.
  const std::string url = record_ ? record_->url.substr(0, kMaxFailureText) : std::string();
  const std::string& text = code == LIB_NOTICE_DISK_FULL ? url : line;
  // The text is a local string, so it stays valid even if the listener destroys this session
  // inside the call. No member may be used afterwards.
  if (listener_) listener_->OnSizeCheckFailed(this, code, text.c_str());
}

void CPlatformFileSizeCheckSession::OnHttpHead(int32_t) {
  if (!exchange_) return;
  const HttpExchange::Head head = exchange_.EndAfterHead();
  if (plan_.IsRedirect(head.status)) {
    // Kept before Redirected, which may change the plan's URL; the log line names the address that
    // sent the redirect.
    const std::string answered = plan_.Url();
    const RequestPlan::Decision decision = plan_.Redirected(head.location);
    if (decision.why == RequestPlan::Why::UnusableLocation) {
      why_ = "HTTP " + std::to_string(head.status) + " without a usable Location";
    } else if (decision.why == RequestPlan::Why::TooManyRedirects || decision.next == RequestPlan::Next::GiveUp) {
      why_ = "too many redirects";
    }
    if (decision.why == RequestPlan::Why::LeavesHttps) {
      why_ = "redirect leaving https refused";
      servicelog::WriteFormatted("[MeshloadLib] Redirect Leaving Https Refused : %s",
                                 httpurl::WithoutUserInfo(answered).c_str());
      // Treated like a lost connection: the plan's decision waits for the retry tick, unlike other
      // redirects.
      RetryLater(decision);
      return;
    }
    Follow(decision);
    return;
  }
  if (head.status != HttpExchange::kStatusOk) {
    // Another request would get the same answer; another mirror may have the file.
    why_ = "HTTP " + std::to_string(head.status);
    Follow(plan_.UsedUp(RequestPlan::Why::UnusableAnswer));
    return;
  }
  plan_.Answered();
  const int64_t length = head.contentLength;
  // Unknown free space counts as none, so only an empty file passes then.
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
  if (length < 0) {
    Fail(LIB_NOTICE_JOB_FAILED, "HTTP 200 without a Content-Length");
    return;
  }
  // There must be more room than the file needs. For 1000 bytes, 1001 free passes, 999 free
  // reports a full disk, and exactly 1000 free is reported as a failed job.
  Fail(free == length ? LIB_NOTICE_JOB_FAILED : LIB_NOTICE_DISK_FULL,
       "too large, " + std::to_string(length) + " bytes where " + std::to_string(free) + " are free");
}

int32_t CPlatformFileSizeCheckSession::OnHttpData(int32_t, const uint8_t*, int32_t length) {
  exchange_.End();
  return length;
}

void CPlatformFileSizeCheckSession::OnHttpClosed(int32_t) {
  // An exchange that was already ended by its head or by a failure is not counted again.
  if (!exchange_) return;
  why_ = exchange_.FailureReason();
  if (why_.empty()) why_ = "connection closed";
  exchange_.End();
  RetryLater(plan_.Failed());
}

// Neither timeout touches the plan: a connection lost after a successful open is counted in
// OnHttpClosed alone.
void CPlatformFileSizeCheckSession::OnHttpConnectTimeout(int32_t) { exchange_.Abandon(); }

void CPlatformFileSizeCheckSession::OnHttpRecvTimeout(int32_t) { exchange_.Abandon(); }
