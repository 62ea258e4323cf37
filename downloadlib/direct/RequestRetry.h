// The retry of a direct-route session's failed request: the session hands over
// the request plan's decision, and a tick of the session's own timer gives it
// back after the plan's wait, and at least after kMinimumDelayMs, so that what
// follows never runs inside the closing connection's call chain, and never once
// the library's loop has ended. A later decision replaces a pending one.
//
// A member of the session it serves. The step may destroy that session: the
// retry touches nothing of itself after calling it. Worker thread, under the
// library lock.
#pragma once

#include <cstdint>
#include <functional>

#include "downloadlib/http/RequestPlan.h"
#include "ndx/nodrixqos/core/tvSmartPtr.h"
#include "ndx/nodrixqos/platform/cpCTimer.h"

class RequestRetry {
 public:
  using Step = std::function<void(RequestPlan::Decision)>;
  static constexpr uint32_t kMinimumDelayMs = 10;

  // tag: the timer's tag, one per kind of session; step: what the session does
  // with the decision once its wait is over.
  RequestRetry(uint32_t tag, Step step);
  ~RequestRetry();

  RequestRetry(const RequestRetry&) = delete;
  RequestRetry& operator=(const RequestRetry&) = delete;

  // Schedules step(decision); nothing when no timer can be made.
  void Later(RequestPlan::Decision decision);
  // A pending decision is dropped.
  void Stop();

 private:
  static void OnTimer(void* self);

  const uint32_t tag_;
  const Step step_;
  RequestPlan::Decision next_;
  tvSmartPtr<cpCTimer> timer_;
};
