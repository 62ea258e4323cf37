// Learns the Content-Length of one URL of the size check: a GET whose response
// head is all that is read.
//
// Each attempt runs on a connection of its own (idle limit 3 seconds, the
// connection's default connect time-out) with the HTTP client layer on top, and
// ends at the head. A 200 is the answer; a 302 or 303 points later attempts at
// its Location (resolved against the URL that answered); any other status, a
// close and both time-outs use up an attempt, and so does a URL that cannot be
// opened. The request plan's size-check rules count them: after three attempts
// the next alternative of the URL text is tried, and after the last one's the
// session reports the failure, with its reason in the service log; an
// unreachable host moves on to the next alternative at once, or fails.
//
// Reference counted: the checker holds the sessions of the running check, and
// each session holds itself while it runs one of its own calls, because the
// checker drops all its sessions from inside a session's report. Owned through
// tvSmartPtr. Worker thread, or an entry point holding the library lock.
#pragma once

#include <cstdint>
#include <string>

#include "downloadlib/http/HttpExchange.h"
#include "downloadlib/http/RequestPlan.h"
#include "downloadlib/update/IContentLengthCheckSessionEventListener.h"
#include "ndx/nodrixqos/core/tvIUnknown.h"
#include "ndx/nodrixqos/layers/nwIHttpClientExEventListener.h"

class CContentLengthCheckSession : public tvCObject<tvIUnknown>, public nwIHttpClientExEventListener {
 public:
  static constexpr int32_t kIdleLimitSeconds = 3;

  // index: the URL's position in the checker's list. text: the URL, or several
  // separated by "|", tried one after another until one answers.
  CContentLengthCheckSession(int index, const char* text);
  ~CContentLengthCheckSession() override;

  CContentLengthCheckSession(const CContentLengthCheckSession&) = delete;
  CContentLengthCheckSession& operator=(const CContentLengthCheckSession&) = delete;

  // The checker that receives the reports (not owned); null detaches.
  void SetChecker(IContentLengthCheckSessionEventListener* checker) { checker_ = checker; }

  // Starts the first attempt; nothing while an exchange runs.
  void Attempt();
  // Ends the running exchange, if any, without a report.
  void TearDown();

  // Inspection, for the checker and the tests.
  int Index() const { return index_; }
  int Attempts() const { return plan_.Attempts(); }
  int64_t ContentLength() const { return contentLength_; }
  // The alternative being checked (after a failure: the last one tried).
  const std::string& Url() const { return plan_.Candidate(); }
  const std::string& RedirectUrl() const { return plan_.RedirectTarget(); }
  const std::string& Reason() const { return reason_; }
  // Why the last attempt failed, in words ("HTTP 404", "connection refused",
  // "certificate problem: ..."); the reason codes above say only which event
  // ended it.
  const std::string& Why() const { return why_; }
  bool Running() const { return exchange_.Running(); }

  // nwIHttpClientExEventListener
  void OnHttpConnected(int32_t context) override;
  void OnHttpHead(int32_t context) override;
  void OnHttpClosed(int32_t context) override;
  void OnHttpConnectTimeout(int32_t context) override;
  void OnHttpRecvTimeout(int32_t context) override;
  void OnHttpHostUnreach(int32_t context) override;

 private:
  // Opens an exchange to the plan's URL; one that cannot be opened is a failed
  // attempt at once.
  void Open();
  // The attempt failed for reason_: the next one, or the report of the failure.
  void Retry();
  // Acts on the plan's decision after an attempt.
  void Follow(RequestPlan::Decision decision);
  // The connection ended the attempt for reason: torn down, the next attempt or
  // the report, then the service-log line "CLCS <logTag>" when there is a tag.
  void AttemptLost(const char* reason, const char* logTag);
  // Takes why_ from the connection before it goes (when nothing set it).
  void NoteConnectionFailure();
  // The one line of a URL that could not be checked, "<URL>: <why>".
  void LogFailure() const;

  int index_ = 0;
  int64_t contentLength_ = 0;
  RequestPlan plan_;
  std::string reason_;
  std::string why_;
  HttpExchange exchange_;
  IContentLengthCheckSessionEventListener* checker_ = nullptr;
  bool connected_ = false;
};
