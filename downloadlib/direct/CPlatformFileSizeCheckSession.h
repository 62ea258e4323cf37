// One measuring exchange of the direct route's size check: asks the server for a
// file whose size is unknown, reads only the response head, takes its
// Content-Length as the file's size and checks that the file system holding the
// file's folder has room for it.
//
// Each URL alternative of the record ("|") gets three requests, and an answer
// other than 200 or a redirect moves on to the next at once; redirects count
// against them (the request plan's direct size-check rules; relative Location
// values are resolved against the request's URL). Each request is a head-only
// HttpExchange, unmetered. A request that cannot even be opened (an unusable URL, a host without
// address) counts as a failed request at once. The session reports exactly once,
// as the last thing it does: OnSizeMeasured, or OnSizeCheckFailed with 517 (not
// measurable) or 513 (larger than the free space).
//
// Created and owned by the checker, which may destroy it inside either event.
// Worker thread, under the library lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "downloadlib/JobFileEntry.h"
#include "downloadlib/direct/IPlatformFileSizeCheckSessionEventListener.h"
#include "downloadlib/direct/RequestRetry.h"
#include "downloadlib/http/HttpExchange.h"
#include "downloadlib/http/RequestPlan.h"
#include "ndx/nodrixqos/layers/nwIHttpClientExEventListener.h"

class CPlatformFileSizeCheckSession : public nwIHttpClientExEventListener {
 public:
  // A failure text ("<URL>: <why>" with 517, the record's URL text with 513) is
  // cut to this many characters.
  static constexpr size_t kMaxFailureText = 1023;
  static constexpr uint32_t kRetryTimerTag = 0x3000002;

  CPlatformFileSizeCheckSession();
  // Stops the retry timer and tears the connection down.
  virtual ~CPlatformFileSizeCheckSession();

  CPlatformFileSizeCheckSession(const CPlatformFileSizeCheckSession&) = delete;
  CPlatformFileSizeCheckSession& operator=(const CPlatformFileSizeCheckSession&) = delete;

  // The listener (not owned); the session passes itself back with the events.
  void SetCheckListener(IPlatformFileSizeCheckSessionEventListener* listener);
  // Measures the record (not owned; it must outlive the session): its size is
  // set once measured.
  void StartMeasure(JobFileEntry* record);
  JobFileEntry* Record() const { return record_; }

  // nwIHttpClientExEventListener (the HTTP client layer of the current request).
  void OnHttpHead(int32_t context) override;
  int32_t OnHttpData(int32_t context, const uint8_t* data, int32_t length) override;
  void OnHttpClosed(int32_t context) override;
  void OnHttpConnectTimeout(int32_t context) override;
  void OnHttpRecvTimeout(int32_t context) override;

 private:
  void MakeRequest();
  // The request failed: what the plan decided runs from the retry's tick.
  void RetryLater(RequestPlan::Decision decision);
  void Retry(RequestPlan::Decision decision);
  // Acts on the plan's decision after a request: the next request, or failing
  // with 517 once every candidate is used up.
  void Follow(RequestPlan::Decision decision);
  // Ends the measure with code; why is said once, with the URL last tried, in
  // the service log (and in the event's text with 517).
  void Fail(int code, const std::string& why);

  HttpExchange exchange_;
  JobFileEntry* record_ = nullptr;
  RequestPlan plan_;
  IPlatformFileSizeCheckSessionEventListener* listener_ = nullptr;
  bool finished_ = false;
  // Why the last request failed; cleared with every new request.
  std::string why_;
  RequestRetry retry_{kRetryTimerTag, [this](RequestPlan::Decision decision) { Retry(decision); }};
};
