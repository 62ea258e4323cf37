/*
 * Turns one URL text into a report to the checker: Attempt opens an exchange, and its events
 * either report the length or note a reason and ask the plan what comes next. Most failures pass
 * through Retry to Follow, redirects go to Follow directly, and an unreachable host is settled in
 * its own handler. reason_ and why_ describe the latest attempt, so they are set before the plan's
 * decision is acted on.
 */
#include "downloadlib/update/CContentLengthCheckSession.h"

#include <algorithm>

#include "downloadlib/base/ServiceLog.h"
#include "downloadlib/http/HttpUrl.h"

CContentLengthCheckSession::CContentLengthCheckSession(int index, const char* text)
    : index_(index), plan_(text ? text : "", requestrules::kSizeCheck) {}

CContentLengthCheckSession::~CContentLengthCheckSession() { TearDown(); }

void CContentLengthCheckSession::Attempt() {
  // Declared before the guard and so destroyed after it: the session outlives the lock even when a
  // report drops the checker's reference.
  tvSmartPtr<> self(this);
  auto guard = httpexchange::LockLibrary();
  if (exchange_) return;
  Open();
}

void CContentLengthCheckSession::Open() {
  connected_ = false;
  HttpExchange::Settings settings;
  settings.idleLimitSeconds = kIdleLimitSeconds;
  plan_.Begin();
  why_.clear();
  if (!exchange_.Open(settings, this, plan_.Url())) {
    // The URL cannot be opened (unparsable, or its host has no address): that
    // attempt is over at once.
    reason_ = "HostUnreach";
    why_ = exchange_.FailureReason();
    // This calls back into Open through Follow; the nesting ends when the plan gives up.
    Retry();
  }
}

void CContentLengthCheckSession::Retry() { Follow(plan_.Failed()); }

void CContentLengthCheckSession::Follow(RequestPlan::Decision decision) {
  if (decision.next != RequestPlan::Next::GiveUp) {
    Open();
    return;
  }
  if (!checker_) return;
  servicelog::WriteFormatted("[MeshloadLib] ContentLength Check Failed reason:%s file:%d url:%s", reason_.c_str(),
                             index_, httpurl::WithoutUserInfo(Url()).c_str());
  LogFailure();
  // Comes last because the report can make the checker release its sessions.
  checker_->OnSessionFailed(index_, Url().c_str());
}

void CContentLengthCheckSession::NoteConnectionFailure() {
  // Open clears why_, so a text found here belongs to the current attempt and is kept.
  if (why_.empty()) why_ = exchange_.FailureReason();
  if (why_.empty()) why_ = "connection closed";
}

void CContentLengthCheckSession::LogFailure() const {
  servicelog::WriteFormatted("[MeshloadLib] ContentLength Check Failed : %s", httpurl::FailureLine(Url(), why_).c_str());
}

void CContentLengthCheckSession::TearDown() { exchange_.End(); }

void CContentLengthCheckSession::OnHttpConnected(int32_t) { connected_ = true; }

void CContentLengthCheckSession::OnHttpHead(int32_t) {
  tvSmartPtr<> self(this);
  auto guard = httpexchange::LockLibrary();
  const HttpExchange::Head head = exchange_.EndAfterHead();
  if (head.status == HttpExchange::kStatusOk) {
    plan_.Answered();
    // A 200 without a Content-Length counts as 0 bytes, like an empty one.
    contentLength_ = std::max<int64_t>(head.contentLength, 0);
    if (checker_) checker_->OnSessionSucceeded(index_, contentLength_);
    return;
  }
  reason_ = "ResCode:" + std::to_string(head.status);
  why_ = "HTTP " + std::to_string(head.status);
  if (plan_.IsRedirect(head.status)) {
    const RequestPlan::Decision decision = plan_.Redirected(head.location);
    // Only the texts change here; Follow still acts on the decision like any other.
    if (decision.why == RequestPlan::Why::LeavesHttps) {
      reason_ = "RedirectLeavesHttps";
      why_ = "redirect leaving https refused";
    }
    Follow(decision);
    return;
  }
  Retry();
}

void CContentLengthCheckSession::AttemptLost(const char* reason, const char* logTag) {
  tvSmartPtr<> self(this);
  reason_ = reason;
  // The reason is read while the exchange still stands, and the exchange ends before Retry, which
  // may open the next one on the same member.
  NoteConnectionFailure();
  TearDown();
  Retry();
  // Retry may already have reported and lost the checker's reference; self keeps index_ valid for
  // this line.
  if (logTag) servicelog::WriteFormatted("[MeshloadLib] CLCS %s(file:%d)", logTag, index_);
}

void CContentLengthCheckSession::OnHttpClosed(int32_t) { AttemptLost("Closed", nullptr); }

void CContentLengthCheckSession::OnHttpConnectTimeout(int32_t) { AttemptLost("ConnectTimeout", "CT"); }

void CContentLengthCheckSession::OnHttpRecvTimeout(int32_t) {
  // The connection counts idle seconds from its creation, so the idle limit runs
  // out before the connect time-out while a connect is pending; the connect
  // timer decides that.
  if (!connected_) return;
  AttemptLost("RecvTimeout", "RT");
}

void CContentLengthCheckSession::OnHttpHostUnreach(int32_t) {
  tvSmartPtr<> self(this);
  reason_ = "HostUnreach";
  NoteConnectionFailure();
  TearDown();
  servicelog::WriteFormatted("[MeshloadLib] CLCS HU(file:%d)", index_);
  if (plan_.UsedUp(RequestPlan::Why::Unreachable).next != RequestPlan::Next::GiveUp) {
    Open();
    return;
  }
  if (!checker_) return;
  // This report carries the index alone, without the URL that OnSessionFailed passes.
  LogFailure();
  checker_->OnSessionUnreachable(index_);
}
