/*
 * Works out a periodic timer's due times and enters the timer in the manager's list, whose tick
 * asks IsDue and then calls Fire.
 */
#include "ndx/nodrixqos/platform/cpCTimer.h"

#include "ndx/nodrixqos/platform/cpCTimerManager.h"

cpCTimer::~cpCTimer() {
  // The manager lists plain pointers, so the entry has to go before the timer does.
  if (cpCTimerManager* manager = cpCTimerManager::Instance()) manager->Remove(this);
}

tvStatus cpCTimer::Start(uint32_t periodMs, Callback callback, void* userData, uint32_t tag,
                         const tvSmartPtr<>& holder) {
  period_ = periodMs;
  callback_ = callback;
  userData_ = userData;
  holder_ = holder;
  Reschedule(true);
  if (cpCTimerManager* manager = cpCTimerManager::Instance()) manager->Add(this, tag);
  return ST_CP_OK;
}

tvStatus cpCTimer::Stop() {
  if (cpCTimerManager* manager = cpCTimerManager::Instance()) manager->Remove(this);
  nextDue_ = {};
  // The null callback marks the timer as stopped, which also keeps a tick already under way from
  // firing it.
  callback_ = nullptr;
  return ST_CP_OK;
}

tvStatus cpCTimer::Restart() {
  Reschedule(true);
  return ST_CP_OK;
}

void cpCTimer::Reschedule(bool fromNow) {
  if (fromNow) {
    start_ = cpGetTimeValue();
    fireCount_ = 1;
  } else {
    ++fireCount_;
  }
  // Start 10 s 700 ms, period 500 and count 3 give 2200, so the due time is 12 s 200 ms. The
  // product is 64-bit so that long runs do not overflow.
  const uint64_t total = start_.milliseconds + static_cast<uint64_t>(period_) * fireCount_;
  nextDue_.seconds = start_.seconds + static_cast<uint32_t>(total / 1000);
  nextDue_.milliseconds = static_cast<uint32_t>(total % 1000);
}

bool cpCTimer::IsDue(const cpTimeValue& now) const {
  // Seconds compare as a signed span so a value near the 32-bit wrap still orders.
  const int32_t seconds = static_cast<int32_t>(nextDue_.seconds - now.seconds);
  return seconds < 0 || (seconds == 0 && now.milliseconds + 10 >= nextDue_.milliseconds);
}

void cpCTimer::Fire() {
  if (!callback_) return;
  // Advancing first lets a Restart or Stop made inside the callback stand.
  Reschedule(false);
  callback_(userData_);
}
