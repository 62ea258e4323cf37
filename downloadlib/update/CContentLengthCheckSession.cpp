#include "downloadlib/update/CContentLengthCheckSession.h"

#include <algorithm>

#include "downloadlib/ServiceLog.h"
#include "downloadlib/update/HttpExchange.h"
#include "downloadlib/update/HttpUrl.h"
#include "ndx/nodrixqos/core/tvCString.h"

namespace {

constexpr int32_t kStatusOk = 200;
constexpr int32_t kStatusFound = 302;
constexpr int32_t kStatusSeeOther = 303;

}  // namespace

CContentLengthCheckSession::CContentLengthCheckSession(int index, const char* text)
    : index_(index), url_(httpurl::FirstAlternative(text ? text : "")) {}

CContentLengthCheckSession::~CContentLengthCheckSession() { TearDown(); }

void CContentLengthCheckSession::Attempt() {
  tvSmartPtr<> self(this);
  auto guard = httpexchange::LockLibrary();
  const int before = attempts_++;
  if (before < kAttempts) {
    if (connection_) return;
    connected_ = false;
    const std::string& target = redirectUrl_.empty() ? url_ : redirectUrl_;
    const httpexchange::Settings settings{0, kIdleLimitSeconds};
    if (!httpexchange::Open(connection_, settings, this, target.c_str())) {
      // The URL cannot be opened (unparsable, or its host has no address): that
      // attempt is over at once.
      reason_ = "HostUnreach";
      Attempt();
    }
    return;
  }
  if (!checker_) return;
  servicelog::WriteFormatted("[MeshloadLib] ContentLength Check Failed reason:%s file:%d url:%s", reason_.c_str(),
                             index_, httpurl::WithoutUserInfo(url_).c_str());
  checker_->OnSessionFailed(index_, url_.c_str());
}

void CContentLengthCheckSession::TearDown() {
  auto guard = httpexchange::LockLibrary();
  httpexchange::TearDown(connection_, false);
}

void CContentLengthCheckSession::OnHttpConnected(int32_t) { connected_ = true; }

void CContentLengthCheckSession::OnHttpHead(int32_t) {
  tvSmartPtr<> self(this);
  auto guard = httpexchange::LockLibrary();
  tvIHttpClientExLayer* http = httpexchange::Layer(connection_);
  int32_t status = 0;
  int64_t length = 0;
  tvCString location;
  if (http) {
    http->GetStatusCode(&status);
    http->GetContentLength(&length);
    http->GetResponseHeader("Location:", location);
  }
  TearDown();

  if (status == kStatusOk) {
    // A 200 without a Content-Length counts as 0 bytes, like an empty one.
    contentLength_ = std::max<int64_t>(length, 0);
    if (checker_) checker_->OnSessionSucceeded(index_, contentLength_);
    return;
  }
  reason_ = "ResCode:" + std::to_string(status);
  if (status == kStatusFound || status == kStatusSeeOther) {
    const std::string& answered = redirectUrl_.empty() ? url_ : redirectUrl_;
    redirectUrl_ = httpurl::ResolveReference(answered, location.c_str());
  }
  Attempt();
}

// The body is never read.
int32_t CContentLengthCheckSession::OnHttpData(int32_t, const uint8_t*, int32_t length) { return length; }

void CContentLengthCheckSession::OnHttpComplete(int32_t) {}

void CContentLengthCheckSession::OnHttpSendDrained(int32_t) {}

void CContentLengthCheckSession::OnHttpClosed(int32_t) {
  tvSmartPtr<> self(this);
  reason_ = "Closed";
  TearDown();
  Attempt();
}

void CContentLengthCheckSession::OnHttpConnectTimeout(int32_t) {
  tvSmartPtr<> self(this);
  reason_ = "ConnectTimeout";
  TearDown();
  Attempt();
  servicelog::WriteFormatted("[MeshloadLib] CLCS CT(file:%d)", index_);
}

void CContentLengthCheckSession::OnHttpRecvTimeout(int32_t) {
  // The connection counts idle seconds from its creation, so the idle limit runs
  // out before the connect time-out while a connect is pending; the connect
  // timer decides that.
  if (!connected_) return;
  tvSmartPtr<> self(this);
  reason_ = "RecvTimeout";
  TearDown();
  Attempt();
  servicelog::WriteFormatted("[MeshloadLib] CLCS RT(file:%d)", index_);
}

void CContentLengthCheckSession::OnHttpHostUnreach(int32_t) {
  tvSmartPtr<> self(this);
  reason_ = "HostUnreach";
  TearDown();
  servicelog::WriteFormatted("[MeshloadLib] CLCS HU(file:%d)", index_);
  if (checker_) checker_->OnSessionUnreachable(index_);
}
