// The size check of the host's download list: the sum of the Content-Lengths of
// every listed URL.
//
// The host adds the URLs, then starts the check. One CContentLengthCheckSession
// per URL asks for its response head; at most kMaxRunning run at a time, and
// each success starts the next one. When every URL has answered, the checker
// reports the total; the first URL that cannot be checked ends the check with a
// failure and drops the other sessions without a report. Either way the list is
// empty afterwards, and URLs added later form the next check. The total is never
// reset: a second check reports the sum of both.
//
// Owned by the job manager, which is its listener (not owned). Worker thread, or
// an entry point holding the library lock; reports may come from inside Start
// when URLs cannot be opened.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "downloadlib/update/CContentLengthCheckSession.h"
#include "downloadlib/update/IContentLengthCheckSessionEventListener.h"
#include "downloadlib/update/IContentLengthCheckerEventListener.h"
#include "ndx/nodrixqos/core/tvSmartPtr.h"

class CContentLengthChecker : public IContentLengthCheckSessionEventListener {
 public:
  static constexpr int kMaxRunning = 5;

  explicit CContentLengthChecker(IContentLengthCheckerEventListener* listener);
  // Drops the sessions, ending their exchanges.
  ~CContentLengthChecker() override;

  CContentLengthChecker(const CContentLengthChecker&) = delete;
  CContentLengthChecker& operator=(const CContentLengthChecker&) = delete;

  // Adds a URL text (see CContentLengthCheckSession for "|"); it is checked at the
  // next Start, or during the running check. 512.
  int AddUrl(const char* text);
  // Starts the check of the URLs added: reports the total at once when there are
  // none, else starts up to kMaxRunning sessions.
  void Start();
  // Drops the sessions without a report.
  void Stop();
  // The sum of every Content-Length received.
  int64_t Total() const { return total_; }
  // Why the last check failed, as one line "<URL>: <why>"; empty when it did not.
  const std::string& FailureLine() const { return failureLine_; }

  // Inspection, for the tests.
  int Running() const { return running_; }
  int Started() const { return started_; }
  int Completed() const { return completed_; }
  size_t SessionCount() const { return sessions_.size(); }
  CContentLengthCheckSession* Session(size_t index) const { return sessions_.at(index).get(); }

  // IContentLengthCheckSessionEventListener
  void OnSessionSucceeded(int index, int64_t contentLength) override;
  void OnSessionFailed(int index, const char* url) override;
  void OnSessionUnreachable(int index) override;

 private:
  // Lets the next session of the list attempt, counting it as started and running.
  void StartNext();
  // Ends every session's exchange, last to first, detaches and drops them.
  void ReleaseAll();
  // Keeps the failure line of the session with that index.
  void NoteFailure(int index);

  int64_t total_ = 0;
  int running_ = 0;
  int completed_ = 0;
  int started_ = 0;
  std::vector<tvSmartPtr<CContentLengthCheckSession>> sessions_;
  int64_t startTime_ = 0;
  std::string failureLine_;
  IContentLengthCheckerEventListener* listener_ = nullptr;
  // Counts the releases, so a start loop sees that a report ended the check.
  uint64_t generation_ = 0;
};
