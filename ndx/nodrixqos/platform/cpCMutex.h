// The library lock: a counted, recursive mutex.
//
// One instance serialises the whole library: entry points on the host's thread,
// timer ticks and socket dispatch on the worker thread. It must be recursive
// because handlers that hold it call code that takes it again.
#pragma once

#include <cstdint>
#include <mutex>

#include "ndx/nodrixqos/core/tvIUnknown.h"

class cpCMutex : public tvCObject<tvIUnknown> {
 public:
  // slot 4: stores a value that nothing reads.
  virtual tvStatus SetValue(int32_t value);
  // slot 5: enters the lock; any thread.
  virtual tvStatus Lock();
  // slot 6: leaves the lock; the thread that entered it.
  virtual tvStatus Unlock();

  // Lowercase forms so std::lock_guard / std::unique_lock work with the lock.
  void lock() { Lock(); }
  void unlock() { Unlock(); }

 private:
  std::recursive_mutex mutex_;
  int32_t value_ = 0;
};
