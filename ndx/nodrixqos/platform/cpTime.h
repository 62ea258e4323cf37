// Time values and helpers of the network stack, read from the replaceable clock
// (sys/Clock.h) so tests can drive timers, meters and caches with fixed instants.
#pragma once

#include <cstdint>

// Calendar seconds (truncated to 32 bits) and milliseconds 0..999.
struct cpTimeValue {
  uint32_t seconds = 0;
  uint32_t milliseconds = 0;

  bool IsZero() const { return seconds == 0 && milliseconds == 0; }
};

// Now, as a time value.
cpTimeValue cpGetTimeValue();
// Milliseconds from since to now: (now.s - since.s) * 1000 + now.ms - since.ms.
int64_t cpElapsedMs(const cpTimeValue& since);
// Milliseconds from a to b, the same way.
int64_t cpDiffMs(const cpTimeValue& a, const cpTimeValue& b);
// Calendar seconds alone.
uint32_t cpCalendarSeconds();
