/*
 * Drives deferred release with a manual clock and a timer manager that has no tick of its own, so
 * time moves when a test says so. A reference handed to Defer stays alive until a sweep finds its
 * due second reached. Destructors then write their names into a shared log, which shows what was
 * released and in which order.
 */
#include "ndx/nodrixqos/core/tvCGarbageCollector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ndx/nodrixqos/CNdx.h"
#include "ndx/nodrixqos/platform/cpCMutex.h"
#include "ndx/nodrixqos/platform/cpCTimerManager.h"
#include "sys/Clock.h"

namespace {

std::vector<std::string> g_released;

struct Named : tvCObject<tvIUnknown> {
  explicit Named(std::string n) : name(std::move(n)) {}
  ~Named() override { g_released.push_back(name); }
  std::string name;
};

tvSmartPtr<> make(const char* name) { return tvSmartPtr<>(new Named(name)); }

class CollectorTest : public ::testing::Test {
 protected:
  static constexpr int64_t kT = 1'700'000'000;

  void SetUp() override {
    g_released.clear();
    clock_.set({kT, 0});
    sys::setClockForTesting(&clock_);
    // CreateInstance below finds the mutex class by its id, so the classes have to be registered
    // first.
    CNdx::RegisterClasses();
    ASSERT_TRUE(lock_.CreateInstance(CID_cpCMutex));
    manager_ = cpCTimerManager::Create(lock_, /*startTick=*/false);
    collector_ = tvCGarbageCollector::Instance();
  }
  // Undoes SetUp in reverse: the collector goes while the manager still exists. The manual clock
  // is unhooked last, because clock_ is a member and dies with the fixture.
  void TearDown() override {
    tvCGarbageCollector::DestroyInstance();
    cpCTimerManager::Destroy();
    sys::setClockForTesting(nullptr);
  }

  // Lets time pass in 100 ms ticks, as the library's tick does.
  void runFor(int64_t ms) {
    for (int64_t t = 0; t < ms; t += 100) {
      clock_.advanceMs(100);
      manager_->Tick();
    }
  }

  sys::ManualClock clock_;
  tvSmartPtr<cpCMutex> lock_;
  cpCTimerManager* manager_ = nullptr;
  tvCGarbageCollector* collector_ = nullptr;
};

TEST_F(CollectorTest, ReleasesNoSoonerThanFourSecondsAndWithinSeven) {
  Defer(make("a"));
  // 39 ticks end at T+3.9, before the earliest release; the next 31 reach T+7.0.
  runFor(3900);
  EXPECT_TRUE(g_released.empty()) << "alive at T+3";
  runFor(3100);
  EXPECT_EQ(g_released, std::vector<std::string>{"a"}) << "released by T+7";
}

TEST_F(CollectorTest, SweepReleasesDueEntriesInOrderAndStopsAtTheFirstNotDue) {
  collector_->Defer(make("first"));
  collector_->Defer(make("second"));
  clock_.advanceMs(2000);
  collector_->Defer(make("later"));

  // Due times count in whole seconds: at T+3.999 the entries deferred at T still wait, at T+4.000
  // they go. The third was deferred at T+2, so it stays pending.
  clock_.set({kT + 3, 999});
  collector_->Sweep();
  EXPECT_TRUE(g_released.empty()) << "due second T+3 has not passed";
  clock_.set({kT + 4, 0});
  collector_->Sweep();
  EXPECT_EQ(g_released, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(collector_->PendingCount(), 1u);
}

TEST_F(CollectorTest, EmptyReferencesAreIgnoredAndShutdownReleasesEverything) {
  collector_->Defer(tvSmartPtr<>());
  EXPECT_EQ(collector_->PendingCount(), 0u);
  collector_->Defer(make("x"));
  collector_->Defer(make("y"));
  // Releases pending entries without waiting for their due time. TearDown calls it again, so it
  // must also cope with there being no instance.
  tvCGarbageCollector::DestroyInstance();
  EXPECT_EQ(g_released, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(tvCGarbageCollector::Existing(), nullptr);
}

TEST_F(CollectorTest, TheDeferredReferenceIsTheCallersFormerOne) {
  tvSmartPtr<> held = make("held");
  collector_->Defer(held);
  EXPECT_EQ(static_cast<Named*>(held.get())->RefCount(), 2);
  held.reset();
  EXPECT_TRUE(g_released.empty()) << "the collector keeps it alive";
  clock_.set({kT + 4, 0});
  collector_->Sweep();
  EXPECT_EQ(g_released, std::vector<std::string>{"held"});
}

TEST_F(CollectorTest, ADestructorThatDefersDuringTheSweepIsSafe) {
  struct Chain : tvCObject<tvIUnknown> {
    // Runs inside Sweep and adds an entry while the sweep is under way. That entry is deferred at
    // T+4, so this sweep leaves it pending and the one at T+8 releases it.
    ~Chain() override { Defer(make("next")); }
  };
  collector_->Defer(tvSmartPtr<>(new Chain()));
  clock_.set({kT + 4, 0});
  collector_->Sweep();
  EXPECT_EQ(collector_->PendingCount(), 1u);
  clock_.set({kT + 8, 0});
  collector_->Sweep();
  EXPECT_EQ(g_released, std::vector<std::string>{"next"});
}

}  // namespace
