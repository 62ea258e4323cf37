// Waiting in a test for what another thread or process makes true.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

// Checks `condition` until it holds; false when it still does not once `bound`
// has passed. The checks start a millisecond apart and spread out to 20 ms, so
// that a quick event is seen at once and a slow one (a log read, an HTTP
// scrape) is not asked for hundreds of times a second.
inline bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::chrono::milliseconds pause(1);
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

}  // namespace testsupport
