#include "ndx/nodrixqos/platform/cpTime.h"

#include "sys/Clock.h"

cpTimeValue cpGetTimeValue() {
  sys::CalendarTime t = sys::now();
  return {static_cast<uint32_t>(t.seconds), static_cast<uint32_t>(t.milliseconds)};
}

int64_t cpDiffMs(const cpTimeValue& a, const cpTimeValue& b) {
  // The seconds are 32-bit calendar values: their difference is taken as signed so
  // that a clock set back gives a negative span.
  const int64_t seconds = static_cast<int32_t>(b.seconds - a.seconds);
  return seconds * 1000 + static_cast<int64_t>(b.milliseconds) - static_cast<int64_t>(a.milliseconds);
}

int64_t cpElapsedMs(const cpTimeValue& since) { return cpDiffMs(since, cpGetTimeValue()); }

uint32_t cpCalendarSeconds() { return static_cast<uint32_t>(sys::now().seconds); }
