/*
 * Takes a connection context through opening, connecting, traffic, timeouts and closing over real
 * loopback sockets. Bytes from the peer pass through the action into the receive buffer and up to
 * the bottom layer or the stream handlers, whose answer decides what stays buffered; sends are
 * queued until the socket takes them. The test thread plays the peer and waits with
 * loop_.waitFor(), since socket events reach the worker in their own time, while timeouts and
 * slices come when a test advances the clock. The order is Open, then layers or handlers, then
 * Connect, so that no notice or byte arrives before its receiver.
 */
#include "ndx/nodrixqos/platform/cpCQoSContext.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ndx/nodrixqos/platform/cpCQoS.h"
#include "ndx/nodrixqos/platform/cpCQoSLowContextAction.h"
#include "ndx/nodrixqos/platform/cpHostAddressCache.h"
#include "tests/support/ConnectionTest.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/RecordingLayer.h"

namespace {

using namespace std::chrono_literals;
using testsupport::LoopbackListener;
using testsupport::PeerSocket;
using testsupport::RecordingLayer;

// A view without a copy: the string must live as long as the call that uses it. A temporary does,
// up to the end of the full expression.
std::span<const uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string pattern(size_t n) {
  std::string s(n, '\0');
  // 13 is half of 26, so the letters alternate between A and N: pattern(5) is "ANANA".
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + (i * 13) % 26);
  return s;
}

// Gives the address in the form sys::parseIPv4 produces; text that does not parse fails the test
// and yields 0.
uint32_t ip(const char* text) {
  uint32_t a = 0;
  EXPECT_TRUE(sys::parseIPv4(text, &a));
  return a;
}

// A worker loop with a manual clock, and one connection context with a
// recording layer at the bottom. Everything touching the context runs on the
// worker through loop.run().
class ContextTest : public testsupport::ConnectionTest {
 protected:
  void SetUp() override {
    loop_.run([this] {
      // Tests reorder the cached addresses of a host, and a later test must not start from that
      // order.
      cpResetHostAddressCache();
      context_ = new cpCQoSContext();
      layerRef_ = RecordingLayer::Create(&layer_);
    });
  }
  void dropOnLoop() override { layerRef_.reset(); }

  // Opens the context with the recording layer and connects it to `to`.
  void openAndConnect(const sys::SocketAddress& to, int32_t action = kQoSActionHigh, uint32_t mask = 0) {
    loop_.run([&] {
      // A failed ASSERT leaves just the lambda, not the test, so callers still wait for the state
      // they need.
      ASSERT_EQ(context_->Open(action, mask, nullptr), ST_CP_OK);
      ASSERT_EQ(context_->InsertLayer(layerRef_.get(), RecordingLayer::kClassId, true), ST_CP_OK);
      ASSERT_EQ(context_->Connect(to), ST_CP_OK);
    });
  }
  // Connects to a listener and returns the accepted peer once the context is up.
  PeerSocket connected(LoopbackListener& listener, int32_t action = kQoSActionHigh, uint32_t mask = 0) {
    openAndConnect(listener.address(), action, mask);
    PeerSocket peer = listener.accept();
    EXPECT_TRUE(peer.valid());
    // The accept can succeed before the worker has handled the connect, so the layer's own notice
    // is awaited too.
    EXPECT_TRUE(loop_.waitFor([this] { return layer_->saw("connected"); }));
    return peer;
  }
  int32_t state() {
    return loop_.run([this] { return context_->State(); });
  }
  bool waitState(int32_t wanted) {
    return loop_.waitFor([this, wanted] { return context_->State() == wanted; });
  }
  // The recorded failure reason and its text; on the worker thread.
  std::pair<int32_t, std::string> failure() {
    int32_t reason = -1;
    const char* text = nullptr;
    context_->GetFailureReason(&reason, &text);
    // A null text becomes a visible word, since a std::string must not be built from a null
    // pointer.
    return {reason, text ? text : "(null)"};
  }

  tvSmartPtr<> layerRef_;
  // A plain pointer into the object layerRef_ holds; it is valid while that reference or the
  // context's keeps the layer alive.
  RecordingLayer* layer_ = nullptr;
};

TEST_F(ContextTest, OpenOnlyOnceAndConnectOnlyWhenOpen) {
  loop_.run([this] {
    const sys::SocketAddress somewhere{sys::loopbackAddress(), 9};
    EXPECT_EQ(context_->Connect(somewhere), ST_CP_FAIL) << "before Open";
    const uint32_t mask = kQoSEventConnectFailed | kQoSEventIdleTimeout;
    EXPECT_EQ(context_->Open(kQoSActionHigh, mask, nullptr), ST_CP_OK);
    cpSocketRecord* socket = context_->Socket();
    // Both arguments differ from the first call, so the checks below would notice if a refused
    // Open had stored either of them.
    EXPECT_EQ(context_->Open(kQoSActionOwn, kQoSEventConnectFailed, nullptr), ST_CP_FAIL);
    EXPECT_EQ(context_->Socket(), socket) << "the second Open changes nothing";
    EXPECT_EQ(context_->EventMask(), mask);
    EXPECT_EQ(context_->Action()->Type(), kQoSActionHigh);
    EXPECT_EQ(context_->State(), kQoSStateOpen);
  });
  LoopbackListener listener;
  loop_.run([&] {
    EXPECT_EQ(context_->Connect(listener.address()), ST_CP_OK);
    EXPECT_EQ(context_->Connect(listener.address()), ST_CP_FAIL) << "a second Connect";
  });
}

TEST_F(ContextTest, RefusedConnectFailsMovesTheAddressBackAndClosesThroughEventOne) {
  const sys::SocketAddress closed = testsupport::closedLoopbackPort();
  loop_.run([&] {
    cpSetHostResolverForTesting([](const std::string&, std::vector<uint32_t>& out) {
      out = {ip("127.0.0.1"), ip("127.0.0.2")};
      return true;
    });
    uint32_t address = 0;
    // The lookup fills the cache that the failed connect later reorders. The host name and peer
    // address set below tell the context which entry to move.
    ASSERT_TRUE(LookupAddress("refused.test", closed.port, &address));
    ASSERT_EQ(address, ip("127.0.0.1"));
    context_->SetHostName("refused.test");
    context_->SetPeerAddress({address, closed.port});
  });
  openAndConnect(closed, kQoSActionHigh, kQoSEventConnectFailed);

  ASSERT_TRUE(waitState(kQoSStateClosed));
  loop_.run([&] {
    EXPECT_EQ(layer_->log, (std::vector<std::string>{"event 1:5", "closed:9"}))
        << "kQoSStateFailed when the layers hear of the failure, then the close";
    EXPECT_EQ(cpHostAddressList("refused.test", closed.port), (std::vector<uint32_t>{ip("127.0.0.2"), ip("127.0.0.1")}));
    // The closed context has also given up its registration.
    EXPECT_EQ(cpCQoS::Instance()->RegisteredCount(), 0);
    EXPECT_EQ(failure(), std::make_pair(kQoSFailureRefused, std::string("connection refused")))
        << "the close that follows is no reason of its own";
  });
}

TEST_F(ContextTest, TheFirstFailureReasonStays) {
  loop_.run([this] {
    EXPECT_EQ(failure(), std::make_pair(kQoSFailureNone, std::string()));
    // "No failure" is not accepted as a reason, so it can't take the place meant for the first
    // real one.
    EXPECT_EQ(context_->SetFailureReason(kQoSFailureNone, "nothing"), ST_CP_FAIL);
    EXPECT_EQ(context_->SetFailureReason(kQoSFailureCertificate, nullptr), ST_CP_OK);
    EXPECT_EQ(failure(), std::make_pair(kQoSFailureCertificate, std::string("certificate problem")))
        << "without a text, the reason's own words";
    // Closing often follows from an earlier problem; refusing the second reason keeps the cause
    // readable.
    EXPECT_EQ(context_->SetFailureReason(kQoSFailureConnectionLost, "closed afterwards"), ST_CP_FAIL);
    EXPECT_EQ(failure().first, kQoSFailureCertificate);
  });
}

TEST_F(ContextTest, WithoutEventBitOneARefusedConnectStaysFailedUntilClosed) {
  openAndConnect(testsupport::closedLoopbackPort(), kQoSActionHigh, 0);
  ASSERT_TRUE(waitState(kQoSStateFailed));
  // The deferred event comes back and is dropped: nothing else happens.
  loop_.advance(1000ms);
  EXPECT_EQ(state(), kQoSStateFailed);
  loop_.run([this] {
    // With the mask at 0 the layers hear nothing of the failure, and the context stays in its
    // failed state until somebody calls Close().
    EXPECT_TRUE(layer_->log.empty());
    context_->Close();
    EXPECT_EQ(layer_->log, std::vector<std::string>{"closed:9"});
  });
}

TEST_F(ContextTest, AConnectThatGetsNoAnswerTimesOut) {
  // One connection fills the listener's queue, so the next SYN is never answered.
  LoopbackListener full(0);
  const sys::SocketHandle first = sys::socketOpen(sys::SocketKind::Stream);
  ASSERT_EQ(sys::socketConnect(first, full.address()), 0);
  // Holds the first connection open to the end of the test, so its place in the queue stays taken.
  PeerSocket filler(first);
  loop_.run([this] {
    const int32_t oneSecond = 1;
    // Set before Connect, so that the limit is in place when the attempt starts.
    context_->SetOption(kQoSOptionConnectTimeout, &oneSecond);
  });
  openAndConnect(full.address(), kQoSActionHigh, kQoSEventConnectFailed);
  EXPECT_EQ(state(), kQoSStateConnecting);

  // 900 ms lie inside the one-second limit; the next 200 ms bring the total to 1100 and pass it.
  loop_.advance(900ms);
  EXPECT_EQ(state(), kQoSStateConnecting);
  loop_.advance(200ms);
  ASSERT_TRUE(waitState(kQoSStateClosed));
  loop_.run([this] {
    EXPECT_EQ(layer_->log, (std::vector<std::string>{"event 1:5", "closed:9"}));
    EXPECT_EQ(failure(), std::make_pair(kQoSFailureConnectTimedOut, std::string("connect timed out after 1 s")));
  });
}

TEST_F(ContextTest, DataSentWhileConnectingIsWrittenRightAfterTheConnect) {
  LoopbackListener listener;
  loop_.run([&] {
    ASSERT_EQ(context_->Open(kQoSActionHigh, 0, nullptr), ST_CP_OK);
    ASSERT_EQ(context_->InsertLayer(layerRef_.get(), RecordingLayer::kClassId, true), ST_CP_OK);
    ASSERT_EQ(context_->Connect(listener.address()), ST_CP_OK);
    // Still inside one task on the worker, which can't handle the connect result until this lambda
    // returns. Both sends therefore meet a connecting socket.
    ASSERT_EQ(context_->State(), kQoSStateConnecting);
    context_->Send(bytes("GET / HTTP/1.1\r\n"));
    context_->Send(bytes("\r\n"));
    uint32_t pending = 0;
    context_->GetPendingSendBytes(&pending);
    EXPECT_EQ(pending, 2u) << "the first buffer is current, the second waits in the queue";
  });
  PeerSocket peer = listener.accept();
  // 16 bytes of the first buffer and 2 of the second, in the order they were sent.
  EXPECT_EQ(peer.receive(18), "GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(state(), kQoSStateIdle);
}

TEST_F(ContextTest, UnconsumedBytesAreOfferedAgainInFrontOfNewOnes) {
  LoopbackListener listener;
  PeerSocket peer = connected(listener);
  loop_.run([this] {
    // Takes 10 bytes of the first offer and everything after that. It counts on the offer being
    // recorded before consume is asked.
    layer_->consume = [this](const uint8_t*, int32_t length) { return layer_->offered.size() == 1 ? 10 : length; };
  });
  const std::string first = pattern(25);
  ASSERT_TRUE(peer.sendAll(first));
  ASSERT_TRUE(loop_.waitFor([this] { return layer_->offered.size() == 1 && layer_->offered[0].size() == 25; }));
  ASSERT_TRUE(peer.sendAll("NEW"));
  ASSERT_TRUE(loop_.waitFor([this] { return layer_->offered.size() == 2; }));
  loop_.run([&] {
    // 25 - 10 = 15 bytes stay in the buffer, and the 3 new ones go behind them, so the second
    // offer has 18.
    EXPECT_EQ(layer_->offered[1], first.substr(10) + "NEW");
    EXPECT_EQ(layer_->received, first + "NEW");
    EXPECT_EQ(context_->ReceiveBufferLength(), 0u);
  });
}

TEST_F(ContextTest, IdleLimitFiresOncePerIdlePeriod) {
  LoopbackListener listener;
  loop_.run([this] {
    const int32_t three = 3;
    context_->SetOption(kQoSOptionIdleLimit, &three);
    context_->SetHostName("idle.test");
    // The second address gives the idle timeout something to move to the front.
    cpSetHostResolverForTesting([](const std::string&, std::vector<uint32_t>& out) {
      out = {sys::loopbackAddress(), ip("127.0.0.3")};
      return true;
    });
  });
  PeerSocket peer = connected(listener, kQoSActionHigh, kQoSEventIdleTimeout);
  loop_.run([&] {
    uint32_t address = 0;
    LookupAddress("idle.test", listener.address().port, &address);
    // Names the cached address this connection counts as using, so that the timeout can find it in
    // the list.
    context_->SetPeerAddress({address, listener.address().port});
  });
  ASSERT_TRUE(peer.sendAll("x"));
  ASSERT_TRUE(loop_.waitFor([this] { return layer_->received == "x"; }));
  const auto idleEvents = [this] { return loop_.run([this] { return layer_->count("event 4"); }); };

  // With a limit of 3 the third tick is still allowed; the event needs a count above the limit.
  loop_.advance(3000ms);  // ticks 1-3 after the read
  EXPECT_EQ(idleEvents(), 0);
  loop_.advance(1000ms);  // the fourth tick
  ASSERT_TRUE(loop_.waitFor([this] { return layer_->count("event 4") == 1; }));
  loop_.run([&] {
    EXPECT_EQ(cpHostAddressList("idle.test", listener.address().port),
              (std::vector<uint32_t>{ip("127.0.0.3"), sys::loopbackAddress()}))
        << "the idle peer's address went to the back";
    EXPECT_EQ(context_->State(), kQoSStateIdle) << "an idle timeout does not close";
    EXPECT_EQ(failure(), std::make_pair(kQoSFailureReceiveTimedOut, std::string("nothing received for 3 s")));
  });
  // Five more ticks without a read would be enough for another event if the period started over by
  // itself.
  loop_.advance(5000ms);
  EXPECT_EQ(idleEvents(), 1) << "once per idle period";

  ASSERT_TRUE(peer.sendAll("y"));  // a read starts a new period
  ASSERT_TRUE(loop_.waitFor([this] { return layer_->received == "xy"; }));
  // The read of "y" set the count back, so it again takes four ticks and not fewer.
  loop_.advance(4000ms);
  ASSERT_TRUE(loop_.waitFor([this] { return layer_->count("event 4") == 2; }));
}

TEST_F(ContextTest, OwnReceiveLimitMetersEndToEndSliceBySliceFromTheFirstTick) {
  LoopbackListener listener;
  PeerSocket peer = connected(listener, kQoSActionOwnReceiveOnly, 0);
  const uint32_t limit = 393216;
  loop_.run([&] { context_->SetActionLimit(0, &limit); });
  const std::string data = pattern(500000);
  // The peer must write while the reader is throttled: 500000 bytes need 13 slices, and a blocking
  // write on this thread would keep the clock from advancing.
  std::thread writer([&] { EXPECT_TRUE(peer.sendAll(data, 30s)); });
  const auto blocked = [this] {
    auto* action = static_cast<cpCQoSLowContextAction*>(context_->Action());
    return action->IsReceiveBlocked();
  };

  // The readiness arrives, and a budget of zero reads nothing.
  ASSERT_TRUE(loop_.waitFor(blocked));
  loop_.run([this] { EXPECT_TRUE(layer_->received.empty()); });

  size_t expected = 0;
  for (uint32_t slice = 0; slice < 12; ++slice) {
    loop_.advance(100ms);  // the slice tick refills the budget and re-arms the socket
    expected += cpCQoS::SliceShare(limit, slice);
    // Waits until the slice is used up before the next tick, because an unused budget would be
    // lost and the expected sum would no longer fit.
    ASSERT_TRUE(loop_.waitFor([&] { return blocked() && layer_->received.size() == expected; })) << "slice " << slice;
    if (slice == 9) {
      EXPECT_EQ(expected, limit) << "ten slices make the second's limit";
    }
  }
  loop_.advance(100ms);
  // Twelve slices bring about 471859 bytes. The last 28141 or so are less than a share, so this
  // wait can't ask for a blocked action.
  ASSERT_TRUE(loop_.waitFor([&] { return layer_->received.size() == data.size(); }));
  writer.join();
  loop_.run([&] { EXPECT_TRUE(layer_->received == data); });
}

TEST_F(ContextTest, ThePeerClosingClosesTheConnectionAfterItsLastBytes) {
  LoopbackListener listener;
  PeerSocket peer = connected(listener);
  ASSERT_TRUE(peer.sendAll(pattern(300000)));
  peer.close();
  // The end of the stream stands behind the 300000 bytes, so closing as soon as the peer's close
  // is noticed could lose the tail.
  ASSERT_TRUE(waitState(kQoSStateClosed));
  loop_.run([this] {
    EXPECT_EQ(layer_->received.size(), 300000u);
    EXPECT_EQ(layer_->log.back(), "closed:9");
  });
}

TEST_F(ContextTest, CloseSurvivesDroppingTheLastReference) {
  LoopbackListener listener;
  PeerSocket peer = connected(listener);
  bool destroyed = false;
  loop_.run([&] {
    layer_->destroyed = &destroyed;
    // Kept because the smart pointer is about to be reset. The registration's reference keeps the
    // object alive until Close() drops it.
    cpCQoSContext* raw = context_.get();
    context_.reset();
    // With the fixture's reference gone, the context alone holds the layer. The layer's destroyed
    // flag therefore tells when the context has gone.
    layerRef_.reset();  // the slot's reference is now the only one
    EXPECT_FALSE(destroyed);
    raw->Close();  // unregistering drops it while Close still runs
    EXPECT_TRUE(destroyed) << "gone once Close returned";
  });
  EXPECT_TRUE(peer.waitClosed());
}

TEST_F(ContextTest, LayersRouteUpAndDown) {
  LoopbackListener listener;
  RecordingLayer* top = nullptr;
  tvSmartPtr<> topRef = RecordingLayer::Create(&top);
  loop_.run([&] {
    ASSERT_EQ(context_->Open(kQoSActionHigh, 0, nullptr), ST_CP_OK);
    ASSERT_EQ(context_->InsertLayer(layerRef_.get(), RecordingLayer::kClassId, true), ST_CP_OK);
    ASSERT_EQ(context_->InsertLayer(topRef.get(), RecordingLayer::kClassId + 1, false), ST_CP_OK);
    EXPECT_EQ(context_->GetTopLayer(), topRef.get());
    tvIUnknown* found = nullptr;
    EXPECT_EQ(context_->FindLayer(RecordingLayer::kClassId, &found), ST_CP_OK);
    EXPECT_EQ(found, layerRef_.get());
    EXPECT_EQ(context_->FindLayer(CID_nwCAgentLayer, &found), ST_CP_FAIL);
    void* stack = nullptr;
    EXPECT_EQ(context_->QueryInterface(IID_nwIQoSNetStack, &stack), ST_NW_OK) << "asked of the top layer";
    EXPECT_EQ(stack, static_cast<nwIQoSNetStack*>(top));

    // The bottom layer passes half of what it gets up and keeps the connect
    // notice to itself; the top layer sends down through it.
    layer_->consume = [](const uint8_t*, int32_t length) { return length; };
    // Answering false keeps the notice from the layer above.
    layer_->onConnected = [] { return false; };
    ASSERT_EQ(context_->Connect(listener.address()), ST_CP_OK);
    // Sent while the connect is still under way; it goes through the lower layer and waits for the
    // socket.
    top->PassDown(bytes("down"));
  });
  PeerSocket peer = listener.accept();
  EXPECT_EQ(peer.receive(4), "down");
  loop_.run([&] {
    EXPECT_EQ(layer_->written, "down") << "the top layer's bytes went through the bottom layer's Write";
    EXPECT_TRUE(layer_->saw("connected"));
    EXPECT_FALSE(top->saw("connected")) << "a false answer stops the walk";
    layer_->consume = [this](const uint8_t* data, int32_t length) {
      // Reports the full length when the upper layer took its half, and an error otherwise. For
      // "abcdefgh" it passes up 4 bytes and reports 8, which leaves nothing buffered.
      return layer_->PassUp(data, length / 2) == length / 2 ? length : -1;
    };
  });
  ASSERT_TRUE(peer.sendAll("abcdefgh"));
  ASSERT_TRUE(loop_.waitFor([&] { return top->received == "abcd"; }));
  loop_.run([&] {
    context_->Close();
    EXPECT_TRUE(top->saw("closed"));
    EXPECT_TRUE(layer_->saw("closed"));
  });
}

TEST_F(ContextTest, AddLayerLeavesTheArrayAloneForIdsThatAreNoLayers) {
  loop_.run([this] {
    EXPECT_EQ(context_->AddLayer(20489, true), ST_CP_FAIL);
    EXPECT_EQ(context_->AddLayer(CID_cpCTimer, true), ST_CP_FAIL) << "a class that is not a layer";
    // Neither failed call may leave an empty entry behind, or a walk over the layers would meet
    // it.
    EXPECT_EQ(context_->LayerCount(), 0);
    EXPECT_EQ(context_->GetTopLayer(), nullptr);
    void* out = nullptr;
    EXPECT_EQ(context_->QueryInterface(IID_nwIQoSNetStack, &out), ST_CORE_NOINTERFACE);
  });
}

TEST_F(ContextTest, RatesNeedTheirMeterBitAndDivideByTheElapsedTime) {
  LoopbackListener listener;
  PeerSocket peer = connected(listener, kQoSActionHigh, 0);
  loop_.run([this] {
    uint32_t rate = 1;
    EXPECT_EQ(context_->GetReceiveRate(&rate), ST_CP_FAIL);
    // Metering starts here, before the traffic, so the bytes and the time are counted from the
    // same moment.
    context_->AddEventMask(kQoSEventMeterReceive | kQoSEventMeterSend);
  });
  ASSERT_TRUE(peer.sendAll(pattern(300000)));
  ASSERT_TRUE(loop_.waitFor([this] { return layer_->received.size() == 300000; }));
  loop_.run([this] { context_->Send(bytes(pattern(1500))); });
  EXPECT_EQ(peer.receive(1500).size(), 1500u);
  // The rates divide by 1.5 seconds: 300000 bytes give 200000 a second, and 1500 give 1000.
  loop_.clock().advanceMs(1500);
  loop_.run([this] {
    uint32_t rate = 0;
    EXPECT_EQ(context_->GetReceiveRate(&rate), ST_CP_OK);
    EXPECT_EQ(rate, 200000u);
    // A reading ends the receive period but leaves the send meter alone, which still reports its
    // 1000 below.
    EXPECT_EQ(context_->GetReceiveRate(&rate), ST_CP_OK);
    EXPECT_EQ(rate, 0u) << "the meter starts over";
    EXPECT_EQ(context_->GetSendRate(&rate), ST_CP_OK);
    EXPECT_EQ(rate, 1000u);
  });
}

TEST_F(ContextTest, ALayerThatNeverConsumesAFullBufferIsClosed) {
  LoopbackListener listener;
  PeerSocket peer = connected(listener);
  loop_.run([this] {
    // Nothing is consumed, so each offer would hold the whole growing buffer, and recording them
    // would copy up to the limit again and again.
    layer_->recordOffers = false;
    layer_->consume = [](const uint8_t*, int32_t) { return 0; };
  });
  // Sends more than the buffer may hold. The result is not checked, since the connection closes
  // while the peer may still be writing.
  std::thread writer([&] { peer.sendAll(pattern(cpCQoSContextAction::kReceiveBufferLimit + 65536), 30s); });
  ASSERT_TRUE(waitState(kQoSStateClosed));
  writer.join();
  loop_.run([this] {
    // The buffer stopped at its limit and did not grow for the 65536 bytes beyond it.
    EXPECT_EQ(context_->ReceiveBufferLength(), cpCQoSContextAction::kReceiveBufferLimit);
    EXPECT_EQ(layer_->log.back(), "closed:9");
  });
}

TEST_F(ContextTest, ANegativeConsumeClosesTheConnection) {
  LoopbackListener listener;
  PeerSocket peer = connected(listener);
  loop_.run([this] { layer_->consume = [](const uint8_t*, int32_t) { return -1; }; });
  ASSERT_TRUE(peer.sendAll("bad"));
  ASSERT_TRUE(waitState(kQoSStateClosed));
  EXPECT_TRUE(peer.waitClosed());
}

TEST_F(ContextTest, ALayerThatClosesInsideItsDeliveryLeavesNoBufferedBytes) {
  LoopbackListener listener;
  PeerSocket peer = connected(listener);
  // Like a size check: the first bytes are all it wants; it takes ten and closes.
  loop_.run([this] {
    layer_->consume = [this](const uint8_t*, int32_t) {
      // Close() runs in the middle of the delivery loop, and the 10 is returned to a context that
      // is already closed. The check is that no remainder of the 100000 bytes stays buffered.
      context_->Close();
      return 10;
    };
  });
  ASSERT_TRUE(peer.sendAll(pattern(100000)));
  ASSERT_TRUE(waitState(kQoSStateClosed));
  loop_.run([this] { EXPECT_EQ(context_->ReceiveBufferLength(), 0u); });
}

TEST_F(ContextTest, TheSendQueueEmptyEventLetsALayerQueueMore) {
  LoopbackListener listener;
  PeerSocket peer = connected(listener, kQoSActionHigh, kQoSEventSendQueueEmpty);
  loop_.run([this] {
    int parts = 0;
    // Captured by value, because the local variable ends with this run() while the events come
    // later; mutable lets the copy count on from event to event.
    layer_->onEvent = [this, parts](int32_t event) mutable {
      // Each emptied queue gets one more part. After "part2" nothing is added, so the chain ends:
      // 4 + 3 * 5 = 19 bytes.
      if (event == kLayerEventSendQueueEmpty && parts < 3) context_->Send(bytes("part" + std::to_string(parts++)));
      return true;
    };
    context_->Send(bytes("head"));
  });
  EXPECT_EQ(peer.receive(19), "headpart0part1part2");
}

TEST_F(ContextTest, StreamHandlersWorkOnAContextWithoutLayers) {
  LoopbackListener listener;
  struct Frames {
    std::vector<std::string> bodies;
    static void On(const uint8_t* body, uint32_t length, void* self) {
      static_cast<Frames*>(self)->bodies.emplace_back(reinterpret_cast<const char*>(body), length);
    }
  } frames;
  loop_.run([&] {
    ASSERT_EQ(context_->Open(kQoSActionHigh, 0, nullptr), ST_CP_OK);
    ASSERT_EQ(context_->RegisterStreamHandler(256, 22, &Frames::On, &frames), ST_NW_OK);
    ASSERT_EQ(context_->Connect(listener.address()), ST_CP_OK);
  });
  PeerSocket peer = listener.accept();
  // A frame built by hand: channel 256 as the bytes 00 01, low byte first, command 22 at offset 2,
  // body length 2 at offset 10, and the body from offset 14.
  std::string frame(16, '\0');
  frame[0] = '\x00';
  frame[1] = '\x01';
  frame[2] = 22;
  frame[10] = 2;
  frame[14] = 'o';
  frame[15] = 'k';
  // 26 bytes: one whole frame of 16, and 10 bytes that are too few for the next header and so stay
  // in the receive buffer.
  ASSERT_TRUE(peer.sendAll(frame + frame.substr(0, 10)));
  ASSERT_TRUE(loop_.waitFor([&] { return frames.bodies.size() == 1; }));
  EXPECT_EQ(loop_.run([this] { return context_->ReceiveBufferLength(); }), 10u) << "the delivered frame is gone";
  // The missing 6 bytes complete the frame, which shows that the 10 buffered ones were kept in
  // front of them.
  ASSERT_TRUE(peer.sendAll(frame.substr(10)));
  ASSERT_TRUE(loop_.waitFor([&] { return frames.bodies.size() == 2; }));
  EXPECT_EQ(frames.bodies[1], "ok");
}

TEST_F(ContextTest, ThrottledSendingAndReceivingBothResumeAfterOneSlice) {
  LoopbackListener listener;
  PeerSocket peer = connected(listener, kQoSActionOwn, 0);
  loop_.run([this] {
    const uint32_t limit = 81920;  // 8192 bytes a slice
    context_->SetActionLimit(0, &limit);
    context_->SetActionLimit(1, &limit);
  });
  // Three slices' worth in each direction, so both sides stay throttled until the third tick.
  ASSERT_TRUE(peer.sendAll(pattern(3 * 8192)));
  loop_.run([this] { context_->Send(bytes(pattern(3 * 8192))); });
  const auto bothBlocked = [this] {
    auto* action = static_cast<cpCQoSLowContextAction*>(context_->Action());
    return action->IsReceiveBlocked() && action->IsSendBlocked();
  };
  ASSERT_TRUE(loop_.waitFor(bothBlocked)) << "a zero budget holds both directions";
  for (size_t slice = 1; slice <= 3; ++slice) {
    loop_.advance(100ms);
    // An exact match: more than 8192 bytes in a slice would fail here just as fewer would.
    ASSERT_TRUE(loop_.waitFor([&] { return layer_->received.size() == slice * 8192; })) << slice;
    // Were one direction to use up the tick for both, the peer would wait here for bytes that
    // don't come.
    EXPECT_EQ(peer.receive(8192).size(), 8192u) << "the send side moved in the same slice " << slice;
  }
}

}  // namespace
