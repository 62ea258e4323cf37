/*
 * Keeps one decision and hands it to the step on a timer tick, stopping the timer first so that
 * one Later call leads to at most one step.
 */
#include "downloadlib/direct/RequestRetry.h"

#include <algorithm>
#include <utility>

RequestRetry::RequestRetry(uint32_t tag, Step step) : tag_(tag), step_(std::move(step)) {}

RequestRetry::~RequestRetry() { Stop(); }

void RequestRetry::Later(RequestPlan::Decision decision) {
  // The timer is created on first use and kept for later retries.
  if (!timer_ && !timer_.CreateInstance(CID_cpCTimer)) return;
  next_ = decision;
  timer_->Start(std::max(decision.waitMs, kMinimumDelayMs), &RequestRetry::OnTimer, this, tag_, tvSmartPtr<>());
}

void RequestRetry::Stop() {
  if (timer_) timer_->Stop();
}

void RequestRetry::OnTimer(void* self) {
  auto* retry = static_cast<RequestRetry*>(self);
  retry->timer_->Stop();
  // Copies: the step may destroy the session, and this retry with it.
  const Step step = retry->step_;
  const RequestPlan::Decision next = retry->next_;
  step(next);
}
