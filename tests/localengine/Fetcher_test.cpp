// The engine's fetch pool: a bounded number of threads however many fetches
// wait, results run only on the engine's thread, and nothing delivered after
// the pool stops.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "localengine/Fetcher.h"
#include "sys/Event.h"

namespace {

using namespace std::chrono_literals;
using localengine::Fetcher;

// A gate fetches wait at until the test opens it.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // The wait ends after 30 s even if the gate stays shut, so a failed test cannot leave a fetch
  // blocked forever. Since open_ stays true, a fetch that arrives after open() passes at once.
  void pass() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 30s, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

TEST(FetcherTest, ManyFetchesRunOnFourThreadsAndDeliverOnTheCallersThread) {
  Gate gate;
  sys::AutoResetEvent wake;  // what the engine's loop would be posted
  Fetcher fetcher([&] { wake.set(); });
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  int delivered = 0;
  const std::thread::id caller = std::this_thread::get_id();
  for (int i = 0; i < 40; ++i) {
    fetcher.Submit([&, i](const std::atomic<bool>&) -> Fetcher::Delivery {
      const int now = ++running;
      // Raises most to now unless another thread already stored more. A failed exchange reloads
      // seen: with now 3 and seen 2, if another thread stores 4 first, seen becomes 4 and the loop
      // ends.
      for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      gate.pass();
      --running;
      return [&, i] {
        EXPECT_EQ(std::this_thread::get_id(), caller) << "fetch " << i;
        ++delivered;
      };
    });
  }
  // The gate is still shut, so no fetch has finished and all 40 are running or waiting.
  EXPECT_EQ(fetcher.threadCount(), Fetcher::kThreads);
  gate.open();
  // Several results may share one wake, because setting an event that is already set adds nothing.
  // The loop therefore counts deliveries, not wakes.
  while (delivered < 40) {
    ASSERT_TRUE(wake.wait(30000)) << delivered << " of 40 delivered";
    fetcher.Deliver();
  }
  EXPECT_LE(most.load(), static_cast<int>(Fetcher::kThreads));
  EXPECT_EQ(fetcher.threadCount(), Fetcher::kThreads);
}

TEST(FetcherTest, AfterStopNoResultIsDeliveredAndRunningFetchesSeeIt) {
  Gate gate;
  sys::AutoResetEvent wake;
  Fetcher fetcher([&] { wake.set(); });
  std::atomic<int> sawStopping{0};
  std::atomic<int> started{0};
  bool delivered = false;
  for (int i = 0; i < 10; ++i) {
    fetcher.Submit([&](const std::atomic<bool>& stopping) -> Fetcher::Delivery {
      ++started;
      gate.pass();
      if (stopping) ++sawStopping;
      return [&] { delivered = true; };
    });
  }
  const auto bound = std::chrono::steady_clock::now() + 30s;
  // Every thread must hold a fetch before Stop(), or the exact counts below would depend on
  // timing.
  while (started < static_cast<int>(Fetcher::kThreads) && std::chrono::steady_clock::now() < bound) {
    std::this_thread::sleep_for(1ms);
  }
  // Stopping comes before opening the gate, so each held fetch reads the flag only once it is set.
  fetcher.Stop();
  gate.open();
  fetcher.Join(10s);
  fetcher.Deliver();
  EXPECT_FALSE(delivered);
  // A zero timeout only polls: the fetches that ended after Stop() must not have signalled the
  // event.
  EXPECT_FALSE(wake.wait(0));
  EXPECT_EQ(started.load(), static_cast<int>(Fetcher::kThreads)) << "fetches not begun are dropped";
  EXPECT_EQ(sawStopping.load(), static_cast<int>(Fetcher::kThreads));
}

}  // namespace
