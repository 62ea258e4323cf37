/*
 * Follows reference counts through the smart pointer: objects start at zero, a pointer adds one on
 * taking hold and drops one on letting go, and the last drop deletes. Creating an object by class
 * id depends on the class table, so those tests call CNdx::RegisterClasses() first. The final case
 * checks the status helpers.
 */
#include "ndx/nodrixqos/core/tvSmartPtr.h"

#include <gtest/gtest.h>

#include "ndx/nodrixqos/CNdx.h"
#include "ndx/nodrixqos/platform/cpCTimer.h"

namespace {

// Counts live instances so tests can see when the last reference went.
struct Tracked : tvCObject<tvIUnknown> {
  static inline int alive = 0;
  Tracked() { ++alive; }
  ~Tracked() override { --alive; }
};

TEST(tvSmartPtr, CountsReferencesAndDeletesOnTheLastRelease) {
  Tracked::alive = 0;
  auto* raw = new Tracked();
  EXPECT_EQ(raw->RefCount(), 0) << "objects start at zero";
  {
    tvSmartPtr<Tracked> a(raw);
    EXPECT_EQ(raw->RefCount(), 1);
    tvSmartPtr<Tracked> b(a);
    tvSmartPtr<> any(a);
    EXPECT_EQ(raw->RefCount(), 3);
    // Neither assignment may change the count, which stays at 3 for a, b and any.
    b = raw;  // the pointer already held
    a = a;    // itself
    EXPECT_EQ(raw->RefCount(), 3);
    b.reset();
    EXPECT_EQ(raw->RefCount(), 2);
  }
  EXPECT_EQ(Tracked::alive, 0);
}

TEST(tvSmartPtr, AddRefAndReleaseAnswerOkEvenWhenReleaseDeletes) {
  auto* raw = new Tracked();
  EXPECT_EQ(raw->AddRef(), ST_CORE_OK);
  // The count goes from 1 to 0 and the object is deleted, so raw must not be used after this line.
  EXPECT_EQ(raw->Release(), ST_CORE_OK);
}

TEST(tvSmartPtr, CreateInstanceReleasesTheOldObjectFirst) {
  CNdx::RegisterClasses();
  tvSmartPtr<cpCTimer> p;
  ASSERT_TRUE(p.CreateInstance(CID_cpCTimer));
  EXPECT_EQ(p->RefCount(), 1);
  // Keeps the first object alive past the second CreateInstance. That makes its count readable
  // afterwards and stops the new object from landing at the same address.
  tvSmartPtr<cpCTimer> watcher(p);
  cpCTimer* first = p.get();
  ASSERT_TRUE(p.CreateInstance(CID_cpCTimer));
  EXPECT_NE(p.get(), first);
  EXPECT_EQ(first->RefCount(), 1) << "only the watcher holds the old one now";
}

TEST(tvSmartPtr, UnknownClassIdsLeaveThePointerEmpty) {
  CNdx::RegisterClasses();
  tvSmartPtr<> p;
  ASSERT_TRUE(p.CreateInstance(CID_cpCTimer));
  // A failed CreateInstance also empties a pointer that held an object before.
  EXPECT_FALSE(p.CreateInstance(20489));
  EXPECT_FALSE(p);
  tvSmartPtr<cpCTimer> wrongType;
  EXPECT_FALSE(wrongType.CreateInstance(CID_cpCMutex)) << "a mutex is not a timer";
  EXPECT_FALSE(wrongType);
}

TEST(tvSmartPtr, QueryInterfaceOfTheBaseAnswersNoInterfaceAndLeavesOutAlone) {
  tvSmartPtr<> empty;
  // The address of empty is just a recognisable value that failed queries must leave in place.
  void* out = &empty;
  EXPECT_FALSE(empty.QueryInterface(IID_nwIQoSNetStack, &out));
  tvSmartPtr<Tracked> p(new Tracked());
  EXPECT_FALSE(p.QueryInterface(IID_nwIQoSNetStack, &out));
  EXPECT_EQ(p->QueryInterface(IID_nwIQoSNetStack, &out), ST_CORE_NOINTERFACE);
  EXPECT_EQ(out, &empty);
}

TEST(tvStatus, SeverityAndConditionBits) {
  EXPECT_TRUE(tvSucceeded(ST_CP_OK));
  EXPECT_FALSE(tvFailed(ST_CP_OK));
  EXPECT_TRUE(tvFailed(ST_CP_WOULDBLOCK));
  EXPECT_FALSE(tvSucceeded(ST_CP_WOULDBLOCK));
  EXPECT_EQ(tvStatusCondition(ST_CP_WOULDBLOCK), 0x2000Au);
  EXPECT_FALSE(tvSameCondition(ST_CP_REFUSED, ST_CP_WOULDBLOCK));
}

}  // namespace
