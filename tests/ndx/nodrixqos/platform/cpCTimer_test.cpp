/*
 * Checks when periodic timers fire and how long they live. Most tests set a manual clock, call the
 * manager's Tick themselves and count callbacks, so each due time can be worked out to the
 * millisecond. The last test lets the real tick run on a message loop in a worker thread. Timers
 * register with the manager on Start and leave it on Stop or when their last reference goes, and
 * the callback target has to stay alive for as long as its timer can fire.
 */
#include "ndx/nodrixqos/platform/cpCTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "ndx/nodrixqos/CNdx.h"
#include "ndx/nodrixqos/platform/cpCMutex.h"
#include "ndx/nodrixqos/platform/cpCTimerManager.h"
#include "sys/Clock.h"
#include "sys/MessageLoop.h"

namespace {

// 2023-11-14 12:00:00 UTC, a whole minute, so the Part's "12:00:00.950" reads as is.
constexpr int64_t kNoon = 1699963200;

// A timer manager without its real tick, driven by hand against a manual clock.
class TimerTest : public ::testing::Test {
 protected:
  // The manual clock is installed before the manager is created, so times the manager reads from
  // the start already come from it.
  void SetUp() override {
    sys::setClockForTesting(&clock_);
    CNdx::RegisterClasses();
    ASSERT_TRUE(lock_.CreateInstance(CID_cpCMutex));
    manager_ = cpCTimerManager::Create(lock_, /*startTick=*/false);
  }
  // The clock is a member of the fixture, so it is uninstalled before the fixture goes away, but
  // only after the manager that may still read it.
  void TearDown() override {
    cpCTimerManager::Destroy();
    sys::setClockForTesting(nullptr);
  }

  void at(int64_t seconds, int32_t ms) { clock_.set({seconds, ms}); }
  void tickAt(int64_t seconds, int32_t ms) {
    at(seconds, ms);
    manager_->Tick();
  }

  sys::ManualClock clock_;
  tvSmartPtr<cpCMutex> lock_;
  cpCTimerManager* manager_ = nullptr;
};

struct Counter {
  int fired = 0;
  // The timer hands back the untyped pointer given to Start, which must therefore point to a
  // Counter.
  static void Callback(void* self) { ++static_cast<Counter*>(self)->fired; }
};

// The returned pointer is the only lasting reference to the timer, so dropping it ends the timer.
// The counter is passed by address and must outlive it.
tvSmartPtr<cpCTimer> startTimer(uint32_t periodMs, Counter& counter) {
  tvSmartPtr<cpCTimer> timer;
  EXPECT_TRUE(timer.CreateInstance(CID_cpCTimer));
  timer->Start(periodMs, &Counter::Callback, &counter, 0x42, tvSmartPtr<>());
  return timer;
}

// A start at .950 plus 100 ms carries into the next second and gives .050. A tick at .039 is 11 ms
// short and does not fire, while one at .041 is 9 ms short and does.
TEST_F(TimerTest, DueTimeCountsFromTheStartWithTenMillisecondsTolerance) {
  at(kNoon, 950);
  Counter c;
  auto timer = startTimer(100, c);
  EXPECT_EQ(timer->NextDue().seconds, static_cast<uint32_t>(kNoon + 1));
  EXPECT_EQ(timer->NextDue().milliseconds, 50u);

  tickAt(kNoon + 1, 39);
  EXPECT_EQ(c.fired, 0) << "11 ms early is too early";
  tickAt(kNoon + 1, 41);
  EXPECT_EQ(c.fired, 1) << "9 ms early is within the tolerance";
}

// One tick fires a timer at most once, however late it comes. The due time moves on by one period
// from the old due time, not from the tick: the tick at 450 serves 100, and those at 460, 470 and
// 480 serve 200, 300 and 400. At 485 the next due time is 15 ms away, outside the tolerance.
TEST_F(TimerTest, ALateTickFiresOnceAndLaterTicksCatchUpOneAtATime) {
  at(kNoon, 0);
  Counter c;
  auto timer = startTimer(100, c);
  tickAt(kNoon, 450);  // 350 ms after the first due time
  EXPECT_EQ(c.fired, 1);
  // The schedule stays start + 100 × n: due 200, 300, 400, 500 ...
  tickAt(kNoon, 460);
  EXPECT_EQ(c.fired, 2);
  tickAt(kNoon, 470);
  EXPECT_EQ(c.fired, 3);
  tickAt(kNoon, 480);
  EXPECT_EQ(c.fired, 4);
  tickAt(kNoon, 485);
  EXPECT_EQ(c.fired, 4) << "caught up: next due 500";
  tickAt(kNoon, 500);
  EXPECT_EQ(c.fired, 5);
}

// A large step of the clock is not treated as lateness. The 350 ms gap in the test above is caught
// up fire by fire, but a step of 3 s or an hour in either direction starts the schedule afresh
// from the jump tick, so the next fire comes 100 ms after it.
TEST_F(TimerTest, ClockJumpsRestartSchedulesWithoutABurst) {
  struct Jump {
    const char* what;
    int64_t deltaMs;
  };
  for (Jump jump : {Jump{"back one hour", -3600 * 1000}, Jump{"forward one hour", 3600 * 1000},
                    Jump{"forward 3 s", 3000}}) {
    at(kNoon, 0);
    Counter c;
    auto timer = startTimer(100, c);
    tickAt(kNoon, 0);  // the first tick of this round: a jump from the last round, rescheduled
    tickAt(kNoon, 100);
    ASSERT_EQ(c.fired, 1);
    clock_.advanceMs(jump.deltaMs);
    manager_->Tick();
    EXPECT_EQ(c.fired, 1) << jump.what << ": the jump tick only reschedules";
    clock_.advanceMs(100);
    manager_->Tick();
    EXPECT_EQ(c.fired, 2) << jump.what << ": one period after the jump, one fire";
    timer->Stop();
  }
}

// A tick calls its timers through a snapshot of counted references. A callback may thus drop the
// last outside reference to its own timer without the object being destroyed while its code is
// still running.
TEST_F(TimerTest, ACallbackThatStopsItsOwnTimerKeepsItAliveUntilTheTickEnds) {
  struct Self : Counter {
    tvSmartPtr<cpCTimer> timer;
    bool aliveAfterStop = false;
    static void StopAndDrop(void* p) {
      auto* self = static_cast<Self*>(p);
      ++self->fired;
      // The raw pointer is saved first because the smart pointer is empty after reset. Reading the
      // count through it is valid only while the snapshot holds its reference, which is the count
      // of 1 expected below.
      cpCTimer* raw = self->timer.get();
      self->timer->Stop();
      self->timer.reset();  // the last reference outside the tick's snapshot
      self->aliveAfterStop = raw->RefCount() == 1;
    }
  } s;
  at(kNoon, 0);
  ASSERT_TRUE(s.timer.CreateInstance(CID_cpCTimer));
  s.timer->Start(100, &Self::StopAndDrop, &s, 0x42, tvSmartPtr<>());
  tickAt(kNoon, 100);
  EXPECT_EQ(s.fired, 1);
  EXPECT_TRUE(s.aliveAfterStop);
  EXPECT_EQ(manager_->Count(), 0u);
  tickAt(kNoon, 200);
  EXPECT_EQ(s.fired, 1);
}

TEST_F(TimerTest, AStoppedAndDestroyedTimerIsGoneBeforeTheNextTick) {
  at(kNoon, 0);
  Counter c;
  auto timer = startTimer(100, c);
  EXPECT_EQ(manager_->Count(), 1u);
  timer->Stop();
  timer.reset();
  EXPECT_EQ(manager_->Count(), 0u);
  tickAt(kNoon, 100);
  EXPECT_EQ(c.fired, 0);
}

// Unlike the test above, Stop is not called. The manager holds no lasting reference, so reset
// destroys the timer, and its destruction takes it off the manager's list.
TEST_F(TimerTest, ATimerReleasedWhileRunningLeavesTheManager) {
  at(kNoon, 0);
  Counter c;
  auto timer = startTimer(100, c);
  timer.reset();
  EXPECT_EQ(manager_->Count(), 0u);
  tickAt(kNoon, 100);
  EXPECT_EQ(c.fired, 0);
}

// The holder goes from one reference to two on Start and drops back only when the timer is
// destroyed. What the callback works on can therefore be kept alive for the timer's whole life,
// even after Stop.
TEST_F(TimerTest, HolderReferenceLivesUntilTheTimerIsDestroyed) {
  tvSmartPtr<cpCMutex> held;
  ASSERT_TRUE(held.CreateInstance(CID_cpCMutex));
  Counter c;
  tvSmartPtr<cpCTimer> timer;
  ASSERT_TRUE(timer.CreateInstance(CID_cpCTimer));
  timer->Start(100, &Counter::Callback, &c, 0x1000003, held);
  EXPECT_EQ(held->RefCount(), 2);
  timer->Stop();
  EXPECT_EQ(held->RefCount(), 2) << "stopping keeps the holder";
  timer.reset();
  EXPECT_EQ(held->RefCount(), 1);
}

// The real tick: a thread timer on a message loop, under the library lock.
TEST(TimerTick, FiresTimersOnTheLoopThread) {
  CNdx::RegisterClasses();
  tvSmartPtr<cpCMutex> lock;
  ASSERT_TRUE(lock.CreateInstance(CID_cpCMutex));
  struct Probe {
    tvSmartPtr<cpCMutex> lock;
    std::thread::id loopThread;
    std::atomic<int> fired{0};
    // A plain bool is enough here: it is written on the worker thread and read by the test only
    // after join.
    bool wrongThread = false;
    static void Callback(void* p) {
      auto* self = static_cast<Probe*>(p);
      if (std::this_thread::get_id() != self->loopThread) self->wrongThread = true;
      // The increment yields the new count, so the loop is told to quit exactly once, on the third
      // fire.
      if (++self->fired == 3) sys::MessageLoop::current()->postQuit(0);
    }
  } probe;
  probe.lock = lock;

  tvSmartPtr<cpCTimer> timer;
  std::thread worker([&] {
    probe.loopThread = std::this_thread::get_id();
    // The manager is created on the worker because its thread timer needs the loop of the thread
    // that will run it.
    cpCTimerManager::Create(lock);
    {
      // The inner block releases the lock before run, since each tick needs it. Once the loop has
      // ended, the lock is taken again to stop and release the timer.
      std::lock_guard guard(*lock);
      ASSERT_TRUE(timer.CreateInstance(CID_cpCTimer));
      timer->Start(100, &Probe::Callback, &probe, 0x42, tvSmartPtr<>());
    }
    sys::MessageLoop::current()->run();
    std::lock_guard guard(*lock);
    timer->Stop();
    timer.reset();
  });
  worker.join();
  // Destroyed on this thread after the loop ended, as the library does.
  cpCTimerManager::Destroy();
  EXPECT_EQ(probe.fired, 3);
  EXPECT_FALSE(probe.wrongThread);
  EXPECT_EQ(cpLiveTickSources(), 0);
}

}  // namespace
