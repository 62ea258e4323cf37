// The calendar clock of the library, replaceable in tests.
//
// Timers, metering, the address cache and the deferred-release collector read the
// time through now(), so a test can drive them with fixed instants instead of
// waiting for real seconds to pass.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace sys {

// Calendar time: seconds since 1970 and the milliseconds within that second (0..999).
struct CalendarTime {
  int64_t seconds = 0;
  int32_t milliseconds = 0;
};

// A source of calendar time. Implementations must be safe to call from any thread.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual CalendarTime now() const = 0;
};

// The current calendar time from the installed clock (the system clock by default).
// Any thread.
CalendarTime now();

// Installs a clock for tests; nullptr restores the system clock. The clock must
// outlive every use; install it before the threads that read it start.
void setClockForTesting(const Clock* clock);

// Milliseconds on a clock that only goes forward, from an unspecified start:
// for waits, rates and backoffs, which must not jump when the calendar is set.
class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual int64_t nowMs() const = 0;
};

// The current reading of the installed monotonic clock (the system's by default).
// Any thread.
int64_t monotonicMs();

// Installs a monotonic clock for tests; nullptr restores the system's. The clock
// must outlive every use; install it before the threads that read it start.
void setMonotonicClockForTesting(const MonotonicClock* clock);

// A monotonic clock that only moves when told to. Thread-safe.
class ManualMonotonicClock : public MonotonicClock {
 public:
  explicit ManualMonotonicClock(int64_t startMs = 1'000'000) : ms_(startMs) {}
  int64_t nowMs() const override { return ms_.load(); }
  void advanceMs(int64_t ms) { ms_ += ms; }

 private:
  std::atomic<int64_t> ms_;
};

// A calendar second broken down in the machine's local time zone.
struct LocalTime {
  int year = 1970;
  int month = 1;    // 1..12
  int day = 1;      // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int weekday = 4;  // 0 = Sunday
};

// The local time of a calendar second (seconds since 1970). Any thread.
LocalTime toLocalTime(int64_t seconds);

// A clock that only moves when told to. Thread-safe.
class ManualClock : public Clock {
 public:
  explicit ManualClock(CalendarTime start = {1'700'000'000, 0}) : time_(start) {}
  CalendarTime now() const override;
  void set(CalendarTime t);
  void advanceMs(int64_t ms);

 private:
  mutable std::mutex mutex_;
  CalendarTime time_;
};

}  // namespace sys
