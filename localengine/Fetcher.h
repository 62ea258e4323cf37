// The engine's blocking fetches (metainfo, web-seed probes) on a small pool of
// threads, their results handed back to the engine's thread as owned values.
//
// A fetch is a Work run on a pool thread; what it returns (a Delivery, owning
// its result) waits in a queue until the engine's thread calls Deliver, which
// the wake-up callback asks for. Nothing a fetch holds points into the engine.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace localengine {

class Fetcher {
 public:
  static constexpr size_t kThreads = 4;

  // Run on the engine's thread with a fetch's result.
  using Delivery = std::function<void()>;
  // Run on a pool thread; stopping turns true when the engine closes, and a
  // fetch under way should then end soon. An empty Delivery delivers nothing.
  using Work = std::function<Delivery(const std::atomic<bool>& stopping)>;

  // wake: called on a pool thread (under the pool's lock, never after Stop)
  // when deliveries wait; it posts a message to the engine's loop.
  explicit Fetcher(std::function<void()> wake, size_t threads = kThreads);
  // Stops and waits for the threads, at most kStopWait.
  ~Fetcher();

  // Queues a fetch; a thread is started for it while fewer than the bound run.
  // The engine's thread.
  void Submit(Work work);
  // Runs the deliveries waiting. The engine's thread.
  void Deliver();
  // Work not begun and deliveries waiting are dropped; running work sees
  // stopping and its result is dropped. Returns at once.
  void Stop();
  // Stops and waits for the threads, at most the bound; threads still running a
  // fetch then are left to end on their own (they hold nothing of the engine).
  void Join(std::chrono::milliseconds bound);

  // Threads started so far (at most the bound).
  size_t threadCount() const { return threads_.size(); }

  static constexpr std::chrono::milliseconds kStopWait{5000};

 private:
  struct Shared;
  static void Run(const std::shared_ptr<Shared>& shared);

  std::shared_ptr<Shared> shared_;
  size_t maxThreads_;
  std::vector<std::thread> threads_;
};

}  // namespace localengine
