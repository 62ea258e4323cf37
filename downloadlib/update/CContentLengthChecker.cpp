#include "downloadlib/update/CContentLengthChecker.h"

#include <string>

#include "downloadlib/base/DownloadLibTypes.h"
#include "downloadlib/base/ServiceLog.h"
#include "downloadlib/http/HttpUrl.h"
#include "sys/Clock.h"

CContentLengthChecker::CContentLengthChecker(IContentLengthCheckerEventListener* listener) : listener_(listener) {}

CContentLengthChecker::~CContentLengthChecker() { ReleaseAll(); }

int CContentLengthChecker::AddUrl(const char* text) {
  tvSmartPtr<CContentLengthCheckSession> session(
      new CContentLengthCheckSession(static_cast<int>(sessions_.size()), text));
  session->SetChecker(this);
  sessions_.push_back(std::move(session));
  return LIB_OK;
}

void CContentLengthChecker::Start() {
  startTime_ = sys::now().seconds;
  failureLine_.clear();
  // A check that is not under way begins a new count of answers; only the total
  // carries over.
  if (running_ == 0 && started_ == 0) completed_ = 0;
  servicelog::WriteFormatted("[MeshloadLib] Start ContentLength Check file:%d", static_cast<int>(sessions_.size()));
  if (sessions_.empty()) {
    if (listener_) listener_->OnCheckFinished(total_);
    return;
  }
  // A session whose URL cannot be opened may end the whole check from inside
  // its attempt.
  const uint64_t generation = generation_;
  while (generation == generation_ && running_ < kMaxRunning && started_ < static_cast<int>(sessions_.size())) {
    StartNext();
  }
}

void CContentLengthChecker::Stop() { ReleaseAll(); }

void CContentLengthChecker::StartNext() {
  tvSmartPtr<CContentLengthCheckSession> session = sessions_[static_cast<size_t>(started_)];
  ++running_;
  ++started_;
  session->Attempt();
}

void CContentLengthChecker::OnSessionSucceeded(int, int64_t contentLength) {
  total_ += contentLength;
  ++completed_;
  --running_;
  const int count = static_cast<int>(sessions_.size());
  if (completed_ < count) {
    if (started_ < count && running_ < kMaxRunning) StartNext();
    return;
  }
  servicelog::WriteFormatted("[MeshloadLib] ContentLength Check Complete file:%d sec:%d", completed_,
                             static_cast<int>(sys::now().seconds - startTime_));
  ReleaseAll();
  if (listener_) listener_->OnCheckFinished(total_);
}

void CContentLengthChecker::OnSessionFailed(int index, const char* url) {
  // The text belongs to a session that is about to be dropped.
  const std::string text = url ? url : "";
  NoteFailure(index);
  ReleaseAll();
  if (listener_) listener_->OnCheckFailed(text.c_str());
}

void CContentLengthChecker::OnSessionUnreachable(int index) {
  NoteFailure(index);
  ReleaseAll();
  if (listener_) listener_->OnCheckFailed();
}

void CContentLengthChecker::NoteFailure(int index) {
  for (const tvSmartPtr<CContentLengthCheckSession>& session : sessions_) {
    if (session && session->Index() == index) {
      failureLine_ = httpurl::FailureLine(session->Url(), session->Why());
      return;
    }
  }
}

void CContentLengthChecker::ReleaseAll() {
  // Taken out first: tearing an exchange down must not find the list half gone.
  std::vector<tvSmartPtr<CContentLengthCheckSession>> sessions = std::move(sessions_);
  sessions_.clear();
  for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) {
    (*it)->TearDown();
    (*it)->SetChecker(nullptr);
    it->reset();
  }
  running_ = 0;
  started_ = 0;
  ++generation_;
}
