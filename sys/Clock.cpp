/*
 * Supplies calendar and monotonic time, each through a pointer that tests can set. Both readers
 * load their pointer on every call and ask the system only when it is null, so a swap shows at the
 * next reading.
 */
#include "sys/Clock.h"

#include <time.h>

namespace sys {
namespace {

std::atomic<const Clock*> g_testClock{nullptr};
std::atomic<const MonotonicClock*> g_testMonotonicClock{nullptr};

CalendarTime systemNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return {static_cast<int64_t>(ts.tv_sec), static_cast<int32_t>(ts.tv_nsec / 1'000'000)};
}

}  // namespace

CalendarTime now() {
  const Clock* clock = g_testClock.load(std::memory_order_acquire);
  return clock ? clock->now() : systemNow();
}

int64_t monotonicMs() {
  if (const MonotonicClock* clock = g_testMonotonicClock.load(std::memory_order_acquire)) return clock->nowMs();
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

void setMonotonicClockForTesting(const MonotonicClock* clock) {
  g_testMonotonicClock.store(clock, std::memory_order_release);
}

LocalTime toLocalTime(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  tm parts{};
  LocalTime out;
  // On failure the caller gets the defaults of LocalTime, which is Thursday, 1 January 1970.
  if (!localtime_r(&t, &parts)) return out;
  // The C library counts years from 1900 and months from 0.
  out.year = parts.tm_year + 1900;
  out.month = parts.tm_mon + 1;
  out.day = parts.tm_mday;
  out.hour = parts.tm_hour;
  out.minute = parts.tm_min;
  out.second = parts.tm_sec;
  out.weekday = parts.tm_wday;
  return out;
}

void setClockForTesting(const Clock* clock) { g_testClock.store(clock, std::memory_order_release); }

CalendarTime ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return time_;
}

void ManualClock::set(CalendarTime t) {
  std::lock_guard lock(mutex_);
  time_ = t;
}

void ManualClock::advanceMs(int64_t ms) {
  std::lock_guard lock(mutex_);
  int64_t total = time_.seconds * 1000 + time_.milliseconds + ms;
  time_.seconds = total / 1000;
  time_.milliseconds = static_cast<int32_t>(total % 1000);
  // Division rounds toward zero, so a total before 1970 leaves a negative remainder. A total of
  // -300 gives 0 s and -300 ms, corrected here to -1 s and 700 ms.
  if (time_.milliseconds < 0) {
    time_.milliseconds += 1000;
    time_.seconds -= 1;
  }
}

}  // namespace sys
