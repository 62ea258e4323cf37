// A library worker thread for network tests and benchmarks.
//
// NetLoop starts a thread that does what the library's worker does: it creates
// the library lock and the network stack owner (CNdx: timer manager, socket
// manager with its socket window, deferred-release collector) and runs a
// sys::MessageLoop. Tests hand closures to that thread with run() (they execute
// under the library lock, like an entry point) and wait for conditions with
// waitFor(), which checks on the worker thread until the condition holds or a
// generous bound passes.
//
// With Clock::Manual the calendar clock stands still and the 100 ms timer tick is
// not started: advance() moves the clock in 100 ms steps and runs the tick after
// each, so timeouts, per-second budgets and idle counting happen exactly when the
// test says. With Clock::Real the tick runs on its own.
//
// The destructor stops the loop, runs CNdx::Stop on the worker thread (closing
// every connection still open) and destroys the stack on the calling thread, as
// the library does at finalisation.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

#include "ndx/nodrixqos/CNdx.h"
#include "ndx/nodrixqos/core/tvSmartPtr.h"
#include "ndx/nodrixqos/platform/cpCMutex.h"
#include "ndx/nodrixqos/platform/cpCTimerManager.h"
#include "sys/Clock.h"
#include "sys/MessageLoop.h"
#include "tests/support/Wait.h"

namespace testsupport {

class NetLoop {
 public:
  enum class Clock { Real, Manual };

  explicit NetLoop(Clock clock = Clock::Real) : manual_(clock == Clock::Manual) {
    if (manual_) sys::setClockForTesting(&clock_);
    CNdx::RegisterClasses();
    lock_.CreateInstance(CID_cpCMutex);
    std::promise<void> ready;
    thread_ = std::thread([this, &ready] {
      loop_ = sys::MessageLoop::current();
      {
        std::lock_guard guard(*lock_);
        // The timer manager created first without its tick is the one CNdx keeps.
        if (manual_) cpCTimerManager::Create(lock_, /*startTick=*/false);
        ndx_ = std::make_unique<CNdx>(lock_);
        invoker_ = std::make_unique<Invoker>(lock_);
      }
      ready.set_value();
      loop_->run();
      std::lock_guard guard(*lock_);
      ndx_->Stop();
      invoker_.reset();
    });
    ready.get_future().wait();
  }

  ~NetLoop() {
    loop_->postQuit();
    thread_.join();
    ndx_.reset();
    loop_.reset();
    if (manual_) sys::setClockForTesting(nullptr);
  }

  NetLoop(const NetLoop&) = delete;
  NetLoop& operator=(const NetLoop&) = delete;

  // Runs fn on the worker thread under the library lock and returns its result.
  // Not from the worker thread itself.
  template <class F>
  auto run(F&& fn) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    std::packaged_task<R()> task(std::forward<F>(fn));
    auto result = task.get_future();
    std::function<void()> call = [&task] { task(); };
    invoker_->post(kInvokeMessage, 0, reinterpret_cast<intptr_t>(&call));
    return result.get();
  }

  // Checks pred on the worker thread (under the lock) until it holds; false when
  // it still does not after `bound`.
  bool waitFor(const std::function<bool()>& pred,
               std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    return testsupport::waitFor([&] { return run([&pred] { return pred(); }); }, bound);
  }

  // Real clock only: waits until the timer manager has run n more rounds, so
  // that every timer due before the call, and every timer due within n - 1
  // tick periods of it, has fired.
  bool waitForTicks(uint32_t n, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    const auto ticks = [] { return cpCTimerManager::Instance()->TickCounter(); };
    const uint32_t from = run(ticks);
    return waitFor([&] { return ticks() - from >= n; }, bound);
  }

  // Manual clock only: moves the clock forward in 100 ms steps and runs the timer
  // tick on the worker after each step.
  void advance(std::chrono::milliseconds d) {
    for (auto left = d.count(); left > 0; left -= cpCTimerManager::kTickPeriodMs) {
      clock_.advanceMs(std::min<int64_t>(left, cpCTimerManager::kTickPeriodMs));
      run([] { cpCTimerManager::Instance()->Tick(); });
    }
  }

  sys::ManualClock& clock() { return clock_; }
  const tvSmartPtr<cpCMutex>& lock() const { return lock_; }
  sys::MessageLoop& loop() { return *loop_; }

 private:
  static constexpr uint32_t kInvokeMessage = sys::kWmUser + 200;

  // Runs the closures posted by run(), under the library lock.
  class Invoker : public sys::MessageTarget {
   public:
    explicit Invoker(const tvSmartPtr<cpCMutex>& lock) : lock_(lock) {}
    intptr_t procedure(uint32_t message, uintptr_t, intptr_t lParam) override {
      if (message != kInvokeMessage) return 0;
      std::lock_guard guard(*lock_);
      (*reinterpret_cast<std::function<void()>*>(lParam))();
      return 0;
    }

   private:
    tvSmartPtr<cpCMutex> lock_;
  };

  const bool manual_;
  sys::ManualClock clock_;
  tvSmartPtr<cpCMutex> lock_;
  std::shared_ptr<sys::MessageLoop> loop_;
  std::unique_ptr<CNdx> ndx_;
  std::unique_ptr<Invoker> invoker_;
  std::thread thread_;
};

}  // namespace testsupport
