/*
 * Drives the socket manager by hand: the fixture builds it on the test thread, and the tests push
 * messages into its window procedure or call Tick, then read back event codes, slots, connection
 * states and byte budgets. A socket message names its slot through the message number and its
 * socket through the first parameter, while a deferred message carries the slot number and a
 * record pointer. Because the procedure runs inside the call, results can be checked on the next
 * line. The lock, timer manager and socket manager are created in that order, and the two managers
 * are destroyed in reverse.
 */
#include "ndx/nodrixqos/platform/cpCQoS.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ndx/nodrixqos/CNdx.h"
#include "ndx/nodrixqos/platform/cpCQoSContext.h"
#include "ndx/nodrixqos/platform/cpCQoSLowServerContextAction.h"
#include "ndx/nodrixqos/platform/cpCTimerManager.h"
#include "sys/Clock.h"
#include "tests/support/RecordingLayer.h"

namespace {

// A connection that records the socket event codes the manager hands it.
class CodeRecorder : public cpCQoSContext {
 public:
  // Codes are kept in the order of delivery, so a comparison with a one-element vector also
  // catches an event that was delivered twice.
  std::vector<int32_t> codes;
  void OnSocketEvent(int32_t code) override { codes.push_back(code); }
};

// The socket manager on the test thread; the test calls the window procedure
// itself instead of running the loop.
class SocketManagerTest : public ::testing::Test {
 protected:
  // With startTick false the timer manager runs no tick of its own, so nothing but the test's own
  // calls moves time forward for the manager.
  void SetUp() override {
    CNdx::RegisterClasses();
    ASSERT_TRUE(lock_.CreateInstance(CID_cpCMutex));
    cpCTimerManager::Create(lock_, /*startTick=*/false);
    manager_ = cpCQoS::Create(lock_);
  }
  // The recorded connections are dropped while the socket manager still exists, and that manager
  // goes before the timer manager. The null check on Instance makes sure the next test starts from
  // a new manager.
  void TearDown() override {
    contexts_.clear();
    cpCQoS::Destroy();
    cpCTimerManager::Destroy();
    EXPECT_EQ(cpCQoS::Instance(), nullptr);
  }

  // Opens a recording connection in the next slot; returns it or null.
  CodeRecorder* open() {
    // The vector keeps a counted reference, so the raw pointer returned here stays valid until
    // TearDown even after the connection is closed. A connection whose Open fails is not kept and
    // the caller gets null.
    tvSmartPtr<CodeRecorder> c(new CodeRecorder());
    if (c->Open(kQoSActionHigh, 0, nullptr) < 0) return nullptr;
    contexts_.push_back(c);
    return c.get();
  }
  // A connection without a socket record has no slot, which is reported as -1.
  int32_t slotOf(const cpCQoSContext* c) const { return c->Socket() ? c->Socket()->slot : -1; }
  // The slot travels as an offset in the message number, so slot 5 arrives as WM_SOCKET_EVENT_BASE
  // + 5. Event and error share the last parameter, packed by makeSelectParam.
  void message(int32_t slot, uintptr_t socket, uint32_t event, int error) {
    manager_->Window()->procedure(WM_SOCKET_EVENT_BASE + static_cast<uint32_t>(slot), socket,
                                  sys::makeSelectParam(event, error));
  }

  tvSmartPtr<cpCMutex> lock_;
  cpCQoS* manager_ = nullptr;
  std::vector<tvSmartPtr<CodeRecorder>> contexts_;
};

TEST_F(SocketManagerTest, ReadinessMessagesBecomeSocketEventCodes) {
  CodeRecorder* c = nullptr;
  // Six connections are opened and the last one is kept, so the rows below run against slot 5 and
  // not slot 0, where a lost slot offset would go unnoticed.
  for (int i = 0; i <= 5; ++i) c = open();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(slotOf(c), 5);
  const auto socket = static_cast<uintptr_t>(c->SocketHandle());

  struct Row {
    uint32_t event;
    int error;
    int32_t code;  // 0: nothing is delivered
  };
  // With error 0 the event alone picks the code. For a failed connect the error decides: 10061
  // gives 8 and 10065 gives 9, while 10060 delivers nothing, and neither does the out-of-band
  // event.
  for (Row r : {Row{sys::FD_READ, 0, 2}, Row{sys::FD_WRITE, 0, 3}, Row{sys::FD_CONNECT, 0, 4},
                Row{sys::FD_ACCEPT, 0, 6}, Row{sys::FD_CLOSE, 0, 7}, Row{sys::FD_CONNECT, 10061, 8},
                Row{sys::FD_CONNECT, 10065, 9}, Row{sys::FD_CONNECT, 10060, 0}, Row{sys::FD_OOB, 0, 0}}) {
    // Codes from the row before would otherwise still be in the vector and break both the empty
    // check and the one-element comparison.
    c->codes.clear();
    message(5, socket, r.event, r.error);
    if (r.code == 0) {
      EXPECT_TRUE(c->codes.empty()) << "event " << r.event << " error " << r.error;
    } else {
      EXPECT_EQ(c->codes, std::vector<int32_t>{r.code}) << "event " << r.event << " error " << r.error;
    }
  }
}

// Slot and socket handle must both match before an event is delivered. The cases break one of them
// at a time, then repeat a once valid pair after Close has emptied the slot.
TEST_F(SocketManagerTest, MessagesThatDoNotBelongToTheSlotsSocketAreDropped) {
  CodeRecorder* c = open();
  ASSERT_NE(c, nullptr);
  const int32_t slot = slotOf(c);
  const auto socket = static_cast<uintptr_t>(c->SocketHandle());

  // Going through intptr_t widens a negative handle with its sign, so the parameter has the same
  // bits as an invalid handle of pointer size.
  message(slot, static_cast<uintptr_t>(static_cast<intptr_t>(sys::kInvalidSocket)), sys::FD_READ, 0);
  message(slot, socket + 1000, sys::FD_READ, 0);  // a socket that left this slot earlier
  message(slot + 1, socket, sys::FD_READ, 0);     // an empty slot
  EXPECT_TRUE(c->codes.empty());

  // The test holds its own reference across Close, because the recorder is read again afterwards.
  tvSmartPtr<CodeRecorder> keep(c);
  c->Close();
  EXPECT_EQ(manager_->SlotContext(slot), nullptr) << "unregistering empties the slot";
  message(slot, socket, sys::FD_CLOSE, 0);
  EXPECT_TRUE(c->codes.empty()) << "a late message for the freed slot finds it empty";
}

// The search for a slot starts at a moving index, not at the lowest free slot. Slots 0 and 1 are
// taken, slot 0 is freed again, and the next connection still gets 2, which leaves the index at 3.
TEST_F(SocketManagerTest, SlotsAreHandedOutRoundRobin) {
  CodeRecorder* a = open();
  CodeRecorder* b = open();
  ASSERT_EQ(slotOf(a), 0);
  ASSERT_EQ(slotOf(b), 1);
  EXPECT_EQ(manager_->NextSlot(), 2);
  a->Close();
  CodeRecorder* c = open();
  EXPECT_EQ(slotOf(c), 2) << "a freed slot waits until the index comes round again";
  EXPECT_EQ(manager_->NextSlot(), 3);
}

// Filling the table in order puts connection i in slot i, which later lets each slot be compared
// with its first owner. The refused connection must end up as if Open had never been called: still
// in the new state and without a socket record.
TEST_F(SocketManagerTest, AFullTableRefusesRegistrationWithoutTouchingAnySlot) {
  std::vector<CodeRecorder*> all;
  for (int i = 0; i < kSocketSlotCount; ++i) all.push_back(open());
  for (int i = 0; i < kSocketSlotCount; ++i) ASSERT_EQ(slotOf(all[static_cast<size_t>(i)]), i);

  tvSmartPtr<CodeRecorder> extra(new CodeRecorder());
  EXPECT_EQ(extra->Open(kQoSActionHigh, 0, nullptr), ST_CP_FAIL);
  int32_t state = -1;
  extra->GetState(&state);
  EXPECT_EQ(state, kQoSStateNew);
  EXPECT_EQ(extra->Socket(), nullptr) << "the socket made for it was closed again";
  for (int i = 0; i < kSocketSlotCount; ++i) EXPECT_EQ(manager_->SlotContext(i), all[static_cast<size_t>(i)]);

  // The index wraps to the first slot that becomes free.
  all[17]->Close();
  // Slot 17 is the only free one, so wherever the search begins it has to pass over occupied slots
  // to find it.
  CodeRecorder* again = open();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(slotOf(again), 17);
}

// A deferred message is accepted only if its record pointer is the one the slot holds now. A slot
// number can be used again by another connection, so the number alone would not tell whose event
// it is.
TEST_F(SocketManagerTest, DeferredEventsReachOnlyTheSlotsCurrentSocket) {
  tvSmartPtr<cpCQoSContext> c(new cpCQoSContext());
  ASSERT_EQ(c->Open(kQoSActionHigh, 0, nullptr), ST_CP_OK);
  const int32_t slot = c->Socket()->slot;
  c->RequestClose();  // queues kQoSEventCloseRequested and posts the message (the loop is not running)

  cpSocketRecord stranger;
  manager_->Window()->procedure(WM_SOCKET_DEFERRED, static_cast<uintptr_t>(slot), reinterpret_cast<intptr_t>(&stranger));
  EXPECT_EQ(c->State(), kQoSStateOpen) << "another record's event is ignored";
  // The same queued event now arrives with the right record and closes the connection, which also
  // shows that the stranger's message did not use it up.
  manager_->Window()->procedure(WM_SOCKET_DEFERRED, static_cast<uintptr_t>(slot),
                                reinterpret_cast<intptr_t>(c->Socket()));
  EXPECT_EQ(c->State(), kQoSStateClosed);
}

// The failure is handled in two steps. The socket message moves the connection to the failed state
// and tells the layer, and the deferred message then passes the event on and closes. The log
// accumulates, so the second comparison contains the first entry again.
TEST_F(SocketManagerTest, AnUnreachableHostIsToldToTheLayersThenEventOneClosesTheConnection) {
  tvSmartPtr<cpCQoSContext> c(new cpCQoSContext());
  testsupport::RecordingLayer* layer = nullptr;
  tvSmartPtr<> layerRef = testsupport::RecordingLayer::Create(&layer);
  ASSERT_EQ(c->Open(kQoSActionHigh, kQoSEventConnectFailed, nullptr), ST_CP_OK);
  ASSERT_EQ(c->InsertLayer(layerRef.get(), testsupport::RecordingLayer::kClassId, true), ST_CP_OK);
  // The record pointer is taken before the failure because the deferred message below has to carry
  // it.
  cpSocketRecord* socket = c->Socket();
  const int32_t slot = socket->slot;

  message(slot, static_cast<uintptr_t>(socket->socket), sys::FD_CONNECT, sys::kWsaHostUnreach);
  EXPECT_EQ(c->State(), kQoSStateFailed);
  EXPECT_EQ(layer->log, std::vector<std::string>{"connect-failed:5"});

  // The deferred kQoSEventConnectFailed posted by the failure comes back through
  // the window.
  manager_->Window()->procedure(WM_SOCKET_DEFERRED, static_cast<uintptr_t>(slot), reinterpret_cast<intptr_t>(socket));
  EXPECT_EQ(layer->log, (std::vector<std::string>{"connect-failed:5", "event 1:5", "closed:9"}));
  EXPECT_EQ(c->State(), kQoSStateClosed);
}

TEST_F(SocketManagerTest, AShutDownWindowIgnoresEverything) {
  CodeRecorder* c = open();
  ASSERT_NE(c, nullptr);
  manager_->Shutdown();
  // A read event gives code 2 while the window is live. After Shutdown the procedure can still be
  // called but delivers nothing.
  message(slotOf(c), static_cast<uintptr_t>(c->SocketHandle()), sys::FD_READ, 0);
  EXPECT_TRUE(c->codes.empty());
}

// The first half spends the slice that is open when the test starts. The loop then walks through
// ten more slices, which make up one second for the connections.
TEST_F(SocketManagerTest, EachSliceTickGrantsATenthOfTheGlobalLimitsAndTheTenthTicksEveryConnection) {
  CodeRecorder* c = open();
  ASSERT_NE(c, nullptr);
  cpCQoSLowServerContextAction first;
  cpCQoSLowServerContextAction second;
  const uint32_t slice = cpCQoS::kGlobalLimit / 10;
  // Two connections draw from one budget: together never more than the slice's share.
  EXPECT_EQ(first.AcquireReceive(slice - 100), slice - 100);
  // The first owner left 100 bytes of the slice, so a request for 1024 is cut to 100 and the next
  // request gets 0. The 40 bytes handed back return to the shared budget, where the other owner
  // can take them.
  EXPECT_EQ(second.AcquireReceive(1024), 100u);
  EXPECT_EQ(first.AcquireReceive(1), 0u);
  second.ReturnReceive(40);
  EXPECT_EQ(first.AcquireReceive(1024), 40u);
  EXPECT_EQ(second.AcquireSend(4096), 4096u) << "the send budget is separate";

  const uint32_t seconds = manager_->TickCount();
  uint64_t received = 0;
  for (uint32_t i = 1; i <= 10; ++i) {
    manager_->Tick();
    EXPECT_EQ(manager_->SliceCount(), i);
    EXPECT_EQ(c->SecondsAlive(), i == 10 ? 1 : 0) << "the per-second tick comes with every tenth slice";
    if (i % 3 == 0) continue;  // a slice nobody reads from is not saved up
    // Asking for UINT32_MAX drains the slice, whichever owner gets the bytes. Slices 3, 6 and 9
    // are left unread, and slice 4 must still grant one share and not two.
    const uint32_t granted = first.AcquireReceive(UINT32_MAX) + second.AcquireReceive(UINT32_MAX);
    EXPECT_EQ(granted, manager_->SliceShare(cpCQoS::kGlobalLimit)) << "slice " << i;
    received += granted;
  }
  // Ten calls of Tick raise SliceCount by ten but TickCount by one.
  EXPECT_EQ(manager_->TickCount(), seconds + 1);
  EXPECT_LE(received, uint64_t{cpCQoS::kGlobalLimit});
}

// A limit of 1000000 gives 100000 for a slice of 100 ms. After 30 ms there are 70 ms left, so the
// share is 70000. After 180 ms the unsigned result must stop at 0 instead of wrapping round to a
// huge grant.
TEST_F(SocketManagerTest, AnOwnerStartingMidSliceGetsTheShareOfTheSliceThatIsLeft) {
  // The manager was built before this clock was installed, so the first Tick is needed to place
  // the start of the slice on the manual clock.
  sys::ManualClock clock;
  sys::setClockForTesting(&clock);
  manager_->Tick();  // the slice starts now
  const uint32_t limit = 1000000;
  EXPECT_EQ(manager_->SliceShare(limit), 100000u);
  EXPECT_EQ(manager_->SliceShareLeft(limit), 100000u);
  clock.advanceMs(30);
  EXPECT_EQ(manager_->MillisecondsSinceSlice(), 30);
  EXPECT_EQ(manager_->SliceShareLeft(limit), 70000u);
  clock.advanceMs(150);  // a late tick: nothing is left, never less than nothing
  EXPECT_EQ(manager_->SliceShareLeft(limit), 0u);
  const uint32_t slice = manager_->SliceCount();
  manager_->Tick();
  EXPECT_EQ(manager_->SliceCount(), slice + 1);
  EXPECT_EQ(manager_->SliceShareLeft(limit), 100000u);
  // The clock is a local object, so it has to be uninstalled before the test returns and TearDown
  // runs.
  sys::setClockForTesting(nullptr);
}

TEST_F(SocketManagerTest, DestroyClosesWhatIsStillRegistered) {
  tvSmartPtr<cpCQoSContext> c(new cpCQoSContext());
  ASSERT_EQ(c->Open(kQoSActionHigh, 0, nullptr), ST_CP_OK);
  cpCQoS::Destroy();
  EXPECT_EQ(c->State(), kQoSStateClosed);
  EXPECT_EQ(c->Socket(), nullptr);
  // A new manager takes the place of the destroyed one, so manager_ does not dangle and TearDown
  // has one to destroy.
  manager_ = cpCQoS::Create(lock_);
}

}  // namespace
