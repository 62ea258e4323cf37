// The timer manager: the list of running timers, fired from one periodic tick.
//
// One per library, reached through Instance(); the network stack owner creates it
// on the worker thread and destroys it. Tick() takes a snapshot of the timers under
// the lock and fires the due ones outside the snapshot, so callbacks may start,
// stop or destroy timers (their own included).
#pragma once

#include <cstdint>
#include <vector>

#include "ndx/nodrixqos/core/tvSmartPtr.h"
#include "ndx/nodrixqos/platform/cpCMutex.h"
#include "ndx/nodrixqos/platform/cpTickSource.h"
#include "ndx/nodrixqos/platform/cpTime.h"

class cpCTimer;

class cpCTimerManager {
 public:
  // The tick period of the library's timers.
  static constexpr uint32_t kTickPeriodMs = 100;
  // A gap between two ticks larger than this is a clock change, not a late tick.
  static constexpr int64_t kClockJumpMs = 2999;

  // Creates the process-wide manager with the library lock and starts its tick on
  // the calling thread's message loop. Replaces nothing: returns the existing one.
  static cpCTimerManager* Create(const tvSmartPtr<cpCMutex>& lock, bool startTick = true);
  // Destroys the process-wide manager (any thread, after the worker's loop ended).
  static void Destroy();
  // The process-wide manager, or null.
  static cpCTimerManager* Instance();

  explicit cpCTimerManager(const tvSmartPtr<cpCMutex>& lock);
  // Removes every entry and stops the tick.
  ~cpCTimerManager();

  bool StartTick();
  bool HasTickSource() const { return tickSource_ != nullptr; }

  // Registers a running timer (uncounted). Under the lock.
  void Add(cpCTimer* timer, uint32_t tag);
  // Unregisters a timer; nothing when it is not registered. Under the lock.
  void Remove(cpCTimer* timer);
  // One tick: fires every due timer. Worker thread, under the library lock.
  void Tick();

  size_t Count() const { return entries_.size(); }
  uint32_t TickCounter() const { return tickCounter_; }

 private:
  struct Entry {
    cpCTimer* timer;
    uint32_t tag;
  };

  static void OnTick(void* self);

  std::vector<Entry> entries_;
  tvSmartPtr<cpCMutex> lock_;
  cpTickSource* tickSource_ = nullptr;
  cpTimeValue lastTick_;
  uint32_t tickCounter_ = 1;
};
