/*
 * Runs an agent connection against a loopback socket and checks both the bytes on the wire and the
 * events handed to the listener. A batch goes from SendRecords through the context's connection to
 * the peer, and the peer's answer frames come back as listener events, logged with the cookie
 * given to SetListener. The connection and the event log are accessed inside loop_.run or a
 * waitFor condition, so new checks should go the same way.
 */
#include "ndx/nodrixqos/layers/nwCAgentLayer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ndx/nodrixqos/platform/cpCQoSContext.h"
#include "sys/ByteOrder.h"
#include "tests/support/ConnectionTest.h"
#include "tests/support/Frames.h"
#include "tests/support/LoopbackPeer.h"

namespace {

using namespace std::chrono_literals;
using testsupport::frame;
using testsupport::LoopbackListener;
using testsupport::PeerSocket;

// Turns callbacks into strings, so that one comparison checks the events, their arguments and
// their order.
struct AgentEvents : nwIAgentListener {
  std::vector<std::string> log;
  void OnAgentConnected(uint32_t cookie) override { log.push_back("connected " + std::to_string(cookie)); }
  void OnAgentResult(uint32_t cookie, uint8_t result) override {
    log.push_back("result " + std::to_string(cookie) + " " + std::to_string(result));
  }
  void OnAgentClosed(uint32_t cookie) override { log.push_back("closed " + std::to_string(cookie)); }
  void OnAgentConnectTimeout(uint32_t cookie) override { log.push_back("timeout " + std::to_string(cookie)); }
  void OnAgentIdle(uint32_t cookie) override { log.push_back("idle " + std::to_string(cookie)); }
};

uint32_t u32(const std::string& s, size_t at) { return sys::getLittleEndian<uint32_t>(s.data() + at); }

class AgentLayerTest : public testsupport::ConnectionTest {
 protected:
  // A relay connection as the reporter makes it, connecting to the listener.
  tvIAgentLayer* connect(bool withListener) {
    // The order counts: the layer must be in place before it can take a listener, and Connect
    // comes last so that no event can arrive before the listener is set.
    return loop_.run([&]() -> tvIAgentLayer* {
      context_ = new cpCQoSContext();
      EXPECT_EQ(context_->Open(kQoSActionHigh, kQoSEventConnectFailed | kQoSEventIdleTimeout, nullptr), ST_CP_OK);
      EXPECT_EQ(context_->AddLayer(CID_nwCAgentLayer, false), ST_CP_OK);
      auto* agent = dynamic_cast<tvIAgentLayer*>(context_->GetTopLayer());
      if (withListener) agent->SetListener(&events_, 42);
      EXPECT_EQ(context_->Connect(listener_.address()), ST_CP_OK);
      return agent;
    });
  }
  std::vector<std::string> log() {
    return loop_.run([&] { return events_.log; });
  }

  LoopbackListener listener_;
  AgentEvents events_;
};

TEST_F(AgentLayerTest, ABatchGoesOutAsOneFrameAndTheAnswerReachesTheListener) {
  tvIAgentLayer* agent = connect(true);
  std::string records(2 * kAgentRecordSize, '\0');
  // The factor 7 is odd, so the byte pattern repeats only after 256 bytes and shifted or swapped
  // data shows up in the comparison.
  for (size_t i = 0; i < records.size(); ++i) records[i] = static_cast<char>(i * 7);
  loop_.run([&] {
    // Sent before the connection is up: it waits in the send queue.
    const nwAgentRecordBatch batch{2, reinterpret_cast<const uint8_t*>(records.data())};
    EXPECT_EQ(agent->SendRecords(&batch), ST_NW_OK);
  });
  PeerSocket peer = listener_.accept();
  ASSERT_TRUE(peer.valid());
  const std::string sent = peer.receive(616);
  ASSERT_EQ(sent.size(), 616u);
  // The first two fields are 16-bit little-endian. The casts matter: 154 is 0x9A, which a signed
  // char would extend to a negative number.
  EXPECT_EQ(static_cast<uint8_t>(sent[0]) | static_cast<uint8_t>(sent[1]) << 8, 768);
  EXPECT_EQ(static_cast<uint8_t>(sent[2]) | static_cast<uint8_t>(sent[3]) << 8, 154);
  // 602 is the number of bytes after this field, 616 - 14. The record count follows at 14 and the
  // records at 18, and zeros fill the frame up to its fixed size.
  EXPECT_EQ(u32(sent, 10), 602u);
  EXPECT_EQ(u32(sent, 14), 2u);
  EXPECT_EQ(sent.substr(18, records.size()), records);
  EXPECT_EQ(sent.substr(18 + records.size()), std::string(616 - 18 - records.size(), '\0'));

  // The first body byte, 7, becomes the result; the bytes of "rest" after it do not show in the
  // event.
  ASSERT_TRUE(peer.sendAll(frame(768, 131, std::string("\x07rest", 5))));
  ASSERT_TRUE(loop_.waitFor([&] { return events_.log.size() >= 2; }));
  // With 132 in place of 131 the frame yields no result but ends the connection from this side,
  // which peer.waitClosed() confirms below.
  ASSERT_TRUE(peer.sendAll(frame(768, 132, "x")));
  ASSERT_TRUE(loop_.waitFor([&] { return events_.log.size() >= 3; }));
  EXPECT_EQ(log(), (std::vector<std::string>{"connected 42", "result 42 7", "closed 42"}));
  EXPECT_TRUE(peer.waitClosed());
}

TEST_F(AgentLayerTest, WithoutAListenerEventsAreDropped) {
  connect(false);
  PeerSocket peer = listener_.accept();
  ASSERT_TRUE(loop_.waitFor([&] { return context_->State() != kQoSStateConnecting; }));
  ASSERT_TRUE(peer.sendAll(frame(768, 131, "\x01")));
  // By the time the state is closed, the layer has been through a connect, an answer and a close,
  // so an empty log covers those three events.
  peer.close();
  ASSERT_TRUE(loop_.waitFor([&] { return context_->State() == kQoSStateClosed; }));
  EXPECT_TRUE(log().empty());
}

TEST_F(AgentLayerTest, ARefusedConnectIsAConnectTimeout) {
  const sys::SocketAddress closed = testsupport::closedLoopbackPort();
  // Built without connect(), which aims at the listening socket; this one needs a port where
  // nobody listens.
  loop_.run([&] {
    context_ = new cpCQoSContext();
    context_->Open(kQoSActionHigh, kQoSEventConnectFailed | kQoSEventIdleTimeout, nullptr);
    context_->AddLayer(CID_nwCAgentLayer, false);
    dynamic_cast<tvIAgentLayer*>(context_->GetTopLayer())->SetListener(&events_, 3);
    context_->Connect(closed);
  });
  // Waits for two events because the close is reported separately, after the timeout.
  ASSERT_TRUE(loop_.waitFor([&] { return events_.log.size() >= 2; }));
  EXPECT_EQ(log(), (std::vector<std::string>{"timeout 3", "closed 3"}));
}

TEST_F(AgentLayerTest, BatchesThatCannotBeFramedAreRefused) {
  loop_.run([&] {
    auto* layer = new nwCAgentLayer();
    // Holds a reference for the length of the lambda; the layer is called directly, with no
    // context around it.
    tvSmartPtr<> hold(layer->Public());
    const uint8_t record[kAgentRecordSize] = {};
    // The two batches have one defect each: a negative count with a valid pointer, and a count of
    // 1 with no records behind it.
    const nwAgentRecordBatch negative{-1, record};
    const nwAgentRecordBatch missing{1, nullptr};
    EXPECT_EQ(layer->SendRecords(nullptr), ST_NW_FAIL);
    EXPECT_EQ(layer->SendRecords(&negative), ST_NW_FAIL);
    EXPECT_EQ(layer->SendRecords(&missing), ST_NW_FAIL);
  });
}

}  // namespace
