// A periodic timer driven by the timer manager's 100 ms tick.
//
// The schedule counts from the start: the n-th due time is start + period × n, so
// late ticks never make it drift. Callbacks run on the worker thread under the
// library lock, and may start, stop or release any timer, their own included.
#pragma once

#include <cstdint>

#include "ndx/nodrixqos/core/tvITimer.h"
#include "ndx/nodrixqos/core/tvIUnknown.h"
#include "ndx/nodrixqos/core/tvSmartPtr.h"
#include "ndx/nodrixqos/platform/cpTime.h"

class cpCTimer : public tvCObject<tvITimer> {
 public:
  ~cpCTimer() override;

  // slot 4: stores the settings, schedules from now and joins the timer manager.
  // The holder reference (may be empty) is kept until the timer is destroyed.
  tvStatus Start(uint32_t periodMs, Callback callback, void* userData, uint32_t tag,
                 const tvSmartPtr<>& holder) override;
  // slot 5: leaves the timer manager; the timer does not fire again until started.
  tvStatus Stop() override;
  // slot 6: schedules from now.
  tvStatus Restart() override;

  // Used by the timer manager.
  // Schedules the next due time: from now (count 1), or one period further.
  void Reschedule(bool fromNow);
  // Due at now, with 10 ms of tolerance for a tick that comes a little early.
  bool IsDue(const cpTimeValue& now) const;
  // When running: advances the schedule, then calls the callback.
  void Fire();

  bool IsRunning() const { return callback_ != nullptr; }
  const cpTimeValue& NextDue() const { return nextDue_; }

 private:
  Callback callback_ = nullptr;
  void* userData_ = nullptr;
  cpTimeValue nextDue_;
  cpTimeValue start_;
  uint32_t period_ = 0;
  tvSmartPtr<> holder_;
  uint32_t fireCount_ = 0;
};
