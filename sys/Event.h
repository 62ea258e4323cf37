// A small auto-reset event: set() releases one wait() (or the next one to come).
#pragma once

#include <condition_variable>
#include <mutex>

namespace sys {

class AutoResetEvent {
 public:
  // Any thread.
  void set() {
    {
      std::lock_guard lock(mutex_);
      signalled_ = true;
    }
    cv_.notify_one();
  }
  // True when the event was set within timeoutMs; the event is reset again.
  bool wait(int timeoutMs) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return signalled_; })) return false;
    signalled_ = false;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signalled_ = false;
};

}  // namespace sys
