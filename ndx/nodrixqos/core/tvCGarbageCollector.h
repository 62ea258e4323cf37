// Deferred release: the one place where objects handed over die.
//
// A connection calls back into its owner from deep inside its own call chain; if
// the owner dropped the last reference there, the connection would be destroyed
// with its code still on the stack. Instead the owner hands its reference to
// Defer() and forgets the object. The collector's 3-second sweep releases every
// reference that is more than 3 calendar seconds old, so an object dies 4 to 7
// seconds after it was handed over, from the timer tick, never inside its own
// call chain.
//
// One collector per library (Instance()); the network stack owner creates and
// destroys it. Its sweep timer is the platform's, made by class id (CID_cpCTimer)
// and driven through tvITimer; while no timer class is registered the collector
// runs without a sweep. Worker thread, under the library lock.
#pragma once

#include <cstdint>
#include <deque>

#include "ndx/nodrixqos/core/tvITimer.h"
#include "ndx/nodrixqos/core/tvSmartPtr.h"

class tvCGarbageCollector {
 public:
  static constexpr uint32_t kSweepPeriodMs = 3000;
  static constexpr uint32_t kTimerTag = 0x1000001;
  static constexpr uint32_t kDelaySeconds = 3;

  // The process-wide collector, created (and started) on first use.
  static tvCGarbageCollector* Instance();
  // The collector if it exists, without creating one.
  static tvCGarbageCollector* Existing();
  // Shuts down and deletes the process-wide collector.
  static void DestroyInstance();

  tvCGarbageCollector();
  virtual ~tvCGarbageCollector();

  // slot 0: starts the sweep timer.
  virtual void Start();
  // slot 1: stops the sweep and releases every pending reference at once, in order.
  virtual void Shutdown();

  // Takes over one reference; an empty pointer is ignored.
  void Defer(tvSmartPtr<> object);
  // Releases every reference whose due second has passed, oldest first.
  void Sweep();

  size_t PendingCount() const { return pending_.size(); }

 private:
  struct Entry {
    tvSmartPtr<> object;
    uint32_t dueSeconds;
  };

  static void OnSweep(void* self);

  tvSmartPtr<tvITimer> timer_;
  std::deque<Entry> pending_;
};

// Hands a reference to the process-wide collector.
void Defer(tvSmartPtr<> object);
