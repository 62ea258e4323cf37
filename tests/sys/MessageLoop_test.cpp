/*
 * Exercises the message loop through small targets whose procedure records what it is handed or
 * ends the run. Where the test thread runs the loop itself, messages are queued first and a quit
 * has to come from somewhere, or run() would not return. Two tests put the loop on a worker thread
 * instead, pass it back through a promise, and join the worker after a quit.
 */
#include "sys/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <future>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Recorder : sys::MessageTarget {
  using sys::MessageTarget::MessageTarget;
  std::vector<uint32_t> messages;
  std::thread::id thread;
  intptr_t procedure(uint32_t message, uintptr_t, intptr_t) override {
    messages.push_back(message);
    thread = std::this_thread::get_id();
    return 0;
  }
};

TEST(MessageLoop, DeliversPostedMessagesInOrderAndEndsWithTheQuitCode) {
  auto loop = std::make_shared<sys::MessageLoop>();
  Recorder target(loop);
  for (uint32_t m = 1; m <= 5; ++m) target.post(sys::kWmUser + m, 0, 0);
  loop->postQuit(7);
  target.post(sys::kWmUser + 99, 0, 0);  // behind the quit: not delivered by this run

  EXPECT_EQ(loop->run(), 7);
  // With m from 1 to 5, the literals 1025 to 1029 also pin kWmUser at 1024.
  EXPECT_EQ(target.messages, (std::vector<uint32_t>{1025, 1026, 1027, 1028, 1029}));
}

TEST(MessageLoop, PostFromAnotherThreadWakesASleepingLoop) {
  // The promise also sets the order: target and its flag are filled in before set_value, so once
  // get() returns the test thread can use them without a lock.
  std::promise<std::shared_ptr<sys::MessageLoop>> ready;
  std::atomic<bool> delivered{false};
  struct Quitter : sys::MessageTarget {
    std::atomic<bool>* flag;
    intptr_t procedure(uint32_t, uintptr_t, intptr_t) override {
      *flag = true;
      // Quitting from inside the procedure is what lets run() return and the join below finish.
      loop().postQuit(0);
      return 0;
    }
  };
  std::unique_ptr<Quitter> target;
  std::thread worker([&] {
    auto loop = sys::MessageLoop::current();
    target = std::make_unique<Quitter>();
    target->flag = &delivered;
    ready.set_value(loop);
    loop->run();
  });
  ready.get_future().get();
  // The loop has no timer: it can only notice the post by being woken.
  std::this_thread::sleep_for(50ms);
  auto start = std::chrono::steady_clock::now();
  target->post(sys::kWmUser, 0, 0);
  worker.join();
  EXPECT_TRUE(delivered);
  // The measured time includes the join, so it covers wake-up, delivery and the end of the loop.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  target.reset();
}

TEST(MessageLoop, MessagesForADestroyedTargetAreDropped) {
  auto loop = std::make_shared<sys::MessageLoop>();
  Recorder kept(loop);
  {
    // The message is queued while this target lives, but the loop first runs after it is gone.
    Recorder gone(loop);
    gone.post(sys::kWmUser + 1, 0, 0);
  }
  kept.post(sys::kWmUser + 2, 0, 0);
  loop->postQuit(0);
  loop->run();
  EXPECT_EQ(kept.messages, (std::vector<uint32_t>{sys::kWmUser + 2}));
}

TEST(MessageLoop, TimerCallsBackOnTheLoopThreadUntilKilled) {
  auto loop = std::make_shared<sys::MessageLoop>();
  int ticks = 0;
  std::thread::id tickThread;
  uint32_t id = 0;
  // The callback captures id by reference and so sees the value assigned here; it needs that value
  // to kill its own timer.
  id = loop->setTimer(10, [&] {
    tickThread = std::this_thread::get_id();
    if (++ticks == 3) {
      loop->killTimer(id);
      loop->postQuit(0);
    }
  });
  ASSERT_NE(id, 0u);
  loop->run();
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(tickThread, std::this_thread::get_id());
}

TEST(MessageLoop, ExpirationsOfABusyLoopAreDeliveredOnce) {
  auto loop = std::make_shared<sys::MessageLoop>();
  int ticks = 0;
  uint32_t id = loop->setTimer(5, [&] { ++ticks; });
  // Several periods pass before the loop looks: one callback, not a burst.
  std::this_thread::sleep_for(60ms);
  struct Stop : sys::MessageTarget {
    using sys::MessageTarget::MessageTarget;
    intptr_t procedure(uint32_t, uintptr_t, intptr_t) override {
      loop().postQuit(0);
      return 0;
    }
  } stop(loop);
  // About twelve 5 ms periods fit into the 60 ms sleep, yet a single callback is expected before
  // the quit from this message ends the run.
  stop.post(sys::kWmUser, 0, 0);
  loop->run();
  loop->killTimer(id);
  EXPECT_EQ(ticks, 1);
}

TEST(MessageLoop, IdleLoopSleepsWithoutUsingCpu) {
  std::promise<std::shared_ptr<sys::MessageLoop>> ready;
  std::thread worker([&] {
    auto loop = sys::MessageLoop::current();
    ready.set_value(loop);
    loop->run();
  });
  auto loop = ready.get_future().get();
  // clock() counts processor time for the whole process, so the worker's use is included although
  // it is read here.
  std::clock_t before = std::clock();
  std::this_thread::sleep_for(400ms);
  std::clock_t used = std::clock() - before;
  loop->postQuit(0);
  worker.join();
  // A loop that polled would burn most of the 400 ms; a sleeping one close to none.
  EXPECT_LT(static_cast<double>(used) / CLOCKS_PER_SEC, 0.1);
}

}  // namespace
