/*
 * Locks a cpCMutex twice on one thread and shows that a second thread gets in after the second
 * Unlock, not after the first.
 */
#include "ndx/nodrixqos/platform/cpCMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ndx/nodrixqos/CNdx.h"
#include "ndx/nodrixqos/core/tvSmartPtr.h"

namespace {

TEST(cpCMutex, IsRecursiveAndExcludesOtherThreads) {
  CNdx::RegisterClasses();
  tvSmartPtr<cpCMutex> lock;
  ASSERT_TRUE(lock.CreateInstance(CID_cpCMutex));
  EXPECT_EQ(lock->Lock(), ST_CP_OK);
  EXPECT_EQ(lock->Lock(), ST_CP_OK);  // the same thread enters again

  std::atomic<bool> entered{false};
  std::thread other([&] {
    lock->Lock();
    entered = true;
    lock->Unlock();
  });
  EXPECT_EQ(lock->Unlock(), ST_CP_OK);
  // Gives the other thread time to reach Lock() while one hold remains.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(entered) << "still held once";
  EXPECT_EQ(lock->Unlock(), ST_CP_OK);
  other.join();
  EXPECT_TRUE(entered);
}

}  // namespace
