/*
 * Checks how the actions meter and move bytes, first as plain budget arithmetic and then on a
 * connected loopback socket. A limit is bytes per second; Refresh() grants a tenth of it as the
 * budget for one slice, and Acquire calls draw on that budget while Return calls give back what
 * was not used. ReceiveStep and SendStep move bytes between the bound socket and buffers within
 * the budget, and raise a blocked flag when it is spent. The socket tests therefore take the flag,
 * refresh and step again, in that order, as an owner would at each tick.
 */
#include "ndx/nodrixqos/platform/cpCQoSContextAction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ndx/nodrixqos/platform/cpCQoS.h"
#include "ndx/nodrixqos/platform/cpCQoSLowContextAction.h"
#include "ndx/nodrixqos/platform/cpCQoSOwnContextAction.h"
#include "tests/support/LoopbackPeer.h"

namespace {

using namespace std::chrono_literals;
using testsupport::LoopbackListener;
using testsupport::PeerSocket;

TEST(ContextAction, TheFactoryKnowsTypesOneToSeven) {
  for (int32_t type = 1; type <= 7; ++type) {
    auto action = cpCQoSContextAction::Create(type);
    ASSERT_NE(action, nullptr) << type;
    EXPECT_EQ(action->Type(), type);
  }
  EXPECT_EQ(cpCQoSContextAction::Create(0), nullptr);
  EXPECT_EQ(cpCQoSContextAction::Create(8), nullptr);
}

TEST(ContextAction, OwnQuotaStartsEmptyAndRefillsASliceOfItsLimits) {
  cpCQoSOwnContextAction own;
  EXPECT_EQ(own.AcquireReceive(1024), 0u) << "nothing before the first refresh";
  EXPECT_EQ(own.AcquireSend(4096), 0u);
  const uint32_t receive = 30000, send = 50000, ignored = 1;
  own.SetLimit(0, &receive);
  own.SetLimit(1, &send);
  own.SetLimit(2, &ignored);
  EXPECT_EQ(own.AcquireReceive(1024), 0u) << "a limit alone grants nothing until the refresh";
  // An owner may hand a fresh action what is left of the current slice.
  const uint32_t left = 500;
  // This index sets the current budget directly instead of the rate, so 500 bytes are available
  // without a refresh.
  own.SetLimit(kQoSLimitReceiveBudget, &left);
  EXPECT_EQ(own.AcquireReceive(1024), 500u);
  EXPECT_EQ(own.AcquireReceive(1), 0u);
  EXPECT_EQ(own.SendBudget(), 0u) << "the send side keeps waiting for the refresh";
  own.Refresh();  // a tenth of each limit
  EXPECT_EQ(own.AcquireReceive(1024), 1024u);
  // The slice holds 30000 / 10 = 3000 bytes, and 1024 are gone: a request for 4096 is cut to the
  // 1976 left instead of being refused.
  EXPECT_EQ(own.AcquireReceive(4096), 1976u);
  EXPECT_EQ(own.AcquireReceive(1), 0u);
  own.ReturnReceive(976);  // a short read gives back what it did not use
  // Returned bytes leave the count as well as rejoining the budget: 3000 - 976 = 2024.
  EXPECT_EQ(own.ReceivedThisSlice(), 2024u);
  EXPECT_EQ(own.ReceiveBudget(), 976u);
  EXPECT_EQ(own.AcquireSend(4096), 4096u);
  own.ReturnSend(3096);  // a partial send of 1000 of 4096 granted bytes
  EXPECT_EQ(own.SendBudget(), 5000u - 1000u);
  EXPECT_EQ(own.SentThisSlice(), 1000u);
  // The 976 unused receive bytes are dropped, not added: the new budget is 3000, not 3976.
  own.Refresh();
  EXPECT_EQ(own.ReceiveBudget(), 3000u);
  EXPECT_EQ(own.ReceivedThisSlice(), 0u);
}

// Takes everything the action grants in the current slice.
uint32_t drainReceive(cpCQoSOwnContextAction& own) { return own.AcquireReceive(UINT32_MAX); }

TEST(ContextAction, OwnSlicesNeverExceedTheirShareAndAddUpToTheLimitEachSecond) {
  // The limits cover uneven division (393216 gives slices of 39321 or 39322), limits below ten,
  // where some slices grant 0, an exact tenth, zero, and the largest 32-bit value, where a
  // careless sum would overflow.
  for (uint32_t limit : {393216u, 104857600u, 7u, 10u, 0u, 4294967295u}) {
    cpCQoSOwnContextAction own;
    own.SetLimit(0, &limit);
    // A tenth rounded up. For 7 it is 1 and the floor is 0, so seven of any ten slices must grant
    // one byte.
    const uint32_t ceiling = limit / 10 + (limit % 10 != 0);
    std::vector<uint32_t> slices;
    // Thirty-five slices give 26 windows of ten, so the windows start at every phase of the
    // rounding pattern.
    for (int i = 0; i < 35; ++i) {
      own.Refresh();
      const uint32_t granted = drainReceive(own);
      EXPECT_LE(granted, ceiling) << "limit " << limit << " slice " << i;
      EXPECT_GE(granted, limit / 10) << "limit " << limit << " slice " << i;
      slices.push_back(granted);
    }
    // Any ten consecutive slices, wherever the second starts, grant the limit.
    for (size_t first = 0; first + 10 <= slices.size(); ++first) {
      // Summed in 64 bits, so that a total above the 32-bit range would show as an error and not
      // wrap round to a match.
      uint64_t second = 0;
      for (size_t i = first; i < first + 10; ++i) second += slices[i];
      EXPECT_EQ(second, limit) << "limit " << limit << " from slice " << first;
    }
  }
}

TEST(ContextAction, AnUnusedSliceIsNotSavedUp) {
  cpCQoSOwnContextAction own;
  const uint32_t limit = 393216;
  own.SetLimit(0, &limit);
  own.SetLimit(1, &limit);
  for (int idle = 0; idle < 25; ++idle) own.Refresh();  // two and a half seconds nobody reads
  // 393216 / 10 rounded up is 39322. Had the 25 idle slices been saved, the grant would be near
  // 983040.
  EXPECT_LE(drainReceive(own), 39322u) << "one slice, whatever was left unused before";
  EXPECT_LE(own.AcquireSend(UINT32_MAX), 39322u);
  // Half a slice used, the next slice still grants one share, not one and a half.
  own.Refresh();
  EXPECT_GT(own.AcquireReceive(20000), 0u);
  own.Refresh();
  EXPECT_LE(drainReceive(own), 39322u);
}

TEST(ContextAction, ALimitChangeTakesEffectAtTheNextSlice) {
  cpCQoSOwnContextAction own;
  const uint32_t before = 100000, after = 20000;
  own.SetLimit(0, &before);
  own.Refresh();
  EXPECT_EQ(own.AcquireReceive(4000), 4000u);
  own.SetLimit(0, &after);
  // The slice was granted 10000 under the old limit and 4000 are used, so 6000 remain although the
  // new share is 2000.
  EXPECT_EQ(drainReceive(own), 6000u) << "the current slice keeps the share it was granted";
  own.Refresh();
  EXPECT_EQ(drainReceive(own), 2000u);
  const uint32_t zero = 0;
  own.SetLimit(0, &zero);
  own.Refresh();
  EXPECT_EQ(drainReceive(own), 0u) << "a limit of 0 moves nothing";
}

TEST(ContextAction, OneDirectionOnlyVariantsLeaveTheOtherUnlimited) {
  auto receiveOnly = cpCQoSContextAction::Create(kQoSActionOwnReceiveOnly);
  auto sendOnly = cpCQoSContextAction::Create(kQoSActionOwnSendOnly);
  auto* r = static_cast<cpCQoSLowContextAction*>(receiveOnly.get());
  auto* s = static_cast<cpCQoSLowContextAction*>(sendOnly.get());
  // The side without a limit grants the full request before any refresh, while the limited side
  // starts at zero.
  EXPECT_EQ(r->AcquireSend(4096), 4096u);
  EXPECT_EQ(r->AcquireReceive(1024), 0u);
  EXPECT_EQ(s->AcquireReceive(1024), 1024u);
  EXPECT_EQ(s->AcquireSend(4096), 0u);
}

// A connected, non-blocking socket record with a peer, and the buffers an action
// works on, as a connection context holds them.
struct Bench {
  LoopbackListener listener;
  cpSocketRecord* socket = nullptr;
  PeerSocket peer;
  cpSendBuffer send;
  cpReceiveBuffer receive;
  // Declared last and so destroyed first, before the buffers it was bound to.
  std::unique_ptr<cpCQoSContextAction> action;

  explicit Bench(int32_t type) {
    EXPECT_EQ(cpSocketCreate(&socket, kSocketKindStream), ST_CP_OK);
    EXPECT_EQ(cpSocketConnect(socket, listener.address()), ST_CP_OK);
    // Without this a step on an empty or full socket would wait instead of returning.
    cpSocketSetBlocking(socket, 0);
    peer = listener.accept();
    action = cpCQoSContextAction::Create(type);
    // The action gets the addresses of this object's members, so a Bench must stay where it was
    // built.
    action->Bind(&socket, &send, &receive);
  }
  ~Bench() { cpSocketClose(socket); }

  // The cast is unchecked: use it, and receiveUntilBlocked() which relies on it, just with types
  // that derive from cpCQoSLowContextAction.
  cpCQoSLowContextAction& low() { return static_cast<cpCQoSLowContextAction&>(*action); }
  void limit(int32_t index, uint32_t value) { action->SetLimit(index, &value); }
  std::string received() const { return std::string(reinterpret_cast<const char*>(receive.data.get()), receive.length); }
  // Runs receive steps until the action reports a spent budget or `bytes` have
  // been read; returns what the steps read.
  uint32_t receiveUntilBlocked(uint32_t bytes) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    uint32_t total = 0;
    // A flag left over from an earlier slice ends the loop before its first step, so callers take
    // the flag before they start the next slice. The deadline keeps a stalled peer from hanging
    // the test.
    while (!low().IsReceiveBlocked() && total < bytes && std::chrono::steady_clock::now() < deadline) {
      total += static_cast<uint32_t>(action->ReceiveStep());
      // Nothing may have arrived yet, so the writer gets a moment before the next attempt.
      if (!low().IsReceiveBlocked()) std::this_thread::sleep_for(1ms);
    }
    return total;
  }
};

std::string pattern(size_t n) {
  std::string s(n, '\0');
  // 7 and 26 share no factor, so 26 different letters pass before the text repeats (a, h, o, v, c,
  // ...), and a lost or swapped piece shows unless it is displaced by a multiple of 26.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7) % 26);
  return s;
}

TEST(ContextAction, OwnReceiveLimitReadsAtMostItsSliceShareFromTheSocket) {
  Bench b(kQoSActionOwnReceiveOnly);
  const uint32_t limit = 393216;
  b.limit(0, limit);
  const std::string data = pattern(200000);
  // Writes on its own thread, because the socket buffers may not hold all 200000 bytes while the
  // reader is being metered.
  std::thread writer([&] { EXPECT_TRUE(b.peer.sendAll(data)); });

  // Before its first refresh the action reads nothing and says so.
  EXPECT_EQ(b.receiveUntilBlocked(1), 0u);
  EXPECT_TRUE(b.action->TakeReceiveBlocked());
  EXPECT_FALSE(b.action->TakeReceiveBlocked()) << "taking the flag clears it";

  uint32_t total = 0;
  for (uint32_t slice = 0; total < data.size(); ++slice) {
    ASSERT_LT(slice, 10u);
    b.action->Refresh();
    // Five shares of about 39321 bytes make some 196608, so the sixth slice has just the remaining
    // 3392 or so to read.
    const uint32_t share = std::min<uint32_t>(cpCQoS::SliceShare(limit, slice), static_cast<uint32_t>(data.size()) - total);
    EXPECT_EQ(b.receiveUntilBlocked(share), share) << "slice " << slice;
    total += share;
    if (total < data.size()) {
      // Reading exactly the share can end receiveUntilBlocked() before the action has noticed that
      // its budget is spent. This extra step makes it notice, and taking the flag readies the next
      // slice.
      EXPECT_EQ(b.action->ReceiveStep(), 0) << "the slice's budget is spent";
      EXPECT_TRUE(b.action->TakeReceiveBlocked());
    }
  }
  writer.join();
  EXPECT_TRUE(b.received() == data) << "every byte arrives once and in order";
}

TEST(ContextAction, AReceiveStepReadsAtMostOneStepsWorthBehindWhatIsBuffered) {
  Bench b(kQoSActionHigh);
  // A layer above has left bytes unconsumed; new ones go behind them.
  const std::string left = "unconsumed";
  // Reserve comes before the copy, as it provides the memory that data points to; length then
  // marks the bytes as buffered.
  b.receive.Reserve(static_cast<uint32_t>(left.size()), cpCQoSContextAction::kReceiveChunkBytes);
  std::memcpy(b.receive.data.get(), left.data(), left.size());
  b.receive.length = static_cast<uint32_t>(left.size());
  const std::string data = pattern(3 * 1024 * 1024);
  std::thread writer([&] { EXPECT_TRUE(b.peer.sendAll(data)); });
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  int32_t largest = 0;
  while (b.receive.length < left.size() + data.size() && std::chrono::steady_clock::now() < deadline) {
    // Pauses let the socket fill beyond one step.
    std::this_thread::sleep_for(2ms);
    const int32_t n = b.action->ReceiveStep();
    // The largest step is compared with the cap afterwards; the 3 MiB are far more than one read
    // needs to show it.
    largest = std::max(largest, n);
  }
  writer.join();
  EXPECT_LE(largest, static_cast<int32_t>(cpCQoSContextAction::kReceiveStepBytes));
  EXPECT_TRUE(b.received() == left + data) << "every byte arrives once and in order";
}

TEST(ContextAction, ReceiveNeverGrowsTheBufferPastItsLimit) {
  Bench b(kQoSActionHigh);
  const uint32_t limit = cpCQoSContextAction::kReceiveBufferLimit;
  // Just the length matters here; the buffered bytes themselves are not looked at.
  b.receive.Reserve(limit - 100, cpCQoSContextAction::kReceiveChunkBytes);
  b.receive.length = limit - 100;
  ASSERT_TRUE(b.peer.sendAll(pattern(4096)));
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Waits until all 4096 bytes are readable. The step's result of 100 is then due to the buffer's
  // limit and not to a slow peer.
  while (sys::socketPendingBytes(b.socket->socket) < 4096 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(b.action->ReceiveStep(), 100);
  EXPECT_EQ(b.receive.length, limit);
  EXPECT_EQ(b.action->ReceiveStep(), 0) << "a full buffer reads nothing";
}

TEST(ContextAction, OwnSendLimitStopsMidBufferAndResumesAfterRefresh) {
  Bench b(kQoSActionOwnSendOnly);
  b.limit(1, 50000);
  const std::string data = pattern(12000);
  b.send = cpSendBuffer::Copy(reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint32_t>(data.size()));

  // A nonzero start shows that SendStep writes the count even when it sends nothing.
  uint32_t sent = 99;
  EXPECT_TRUE(b.action->SendStep(&sent));
  EXPECT_EQ(sent, 0u) << "nothing before the first refresh";
  EXPECT_TRUE(b.action->TakeSendBlocked());

  b.action->Refresh();
  EXPECT_TRUE(b.action->SendStep(&sent));
  EXPECT_EQ(sent, 5000u) << "4096, then the 904 left of the slice's 5000";
  EXPECT_EQ(b.send.offset, 5000u);
  EXPECT_TRUE(b.low().IsSendBlocked());
  EXPECT_TRUE(b.action->SendStep(&sent));
  EXPECT_EQ(sent, 0u) << "a blocked action waits for the tick";

  // Takes the flag and then refreshes. The 12000 bytes leave as 5000, 5000 and 2000 over three
  // slices, and send.offset carries the position from one to the next.
  b.action->TakeSendBlocked();
  b.action->Refresh();
  EXPECT_TRUE(b.action->SendStep(&sent));
  EXPECT_EQ(sent, 5000u);
  b.action->TakeSendBlocked();
  b.action->Refresh();
  EXPECT_TRUE(b.action->SendStep(&sent));
  EXPECT_EQ(sent, 2000u);
  EXPECT_TRUE(b.peer.receive(data.size()) == data);
}

TEST(ContextAction, UnmeteredSendStopsWhenTheSocketIsFullAndFailsOnAReset) {
  Bench b(kQoSActionHigh);
  const std::string data = pattern(64 * 1024 * 1024);  // more than the socket buffers hold
  b.send = cpSendBuffer::Copy(reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint32_t>(data.size()));
  uint32_t sent = 0;
  EXPECT_TRUE(b.action->SendStep(&sent)) << "would-block is not a failure";
  EXPECT_GT(sent, 0u);
  EXPECT_LT(sent, data.size());
  EXPECT_EQ(b.send.offset, sent);

  // The peer resets the connection: the next write fails for real.
  sys::socketSetLinger(b.peer.handle(), true, 0);
  b.peer.close();
  bool ok = true;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The reset takes a moment to arrive, and until then a step may still succeed with nothing sent,
  // so the write is repeated.
  while (ok && std::chrono::steady_clock::now() < deadline) {
    ok = b.action->SendStep(&sent);
    if (ok) std::this_thread::sleep_for(1ms);
  }
  EXPECT_FALSE(ok);
}

}  // namespace
