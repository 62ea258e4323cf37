/*
 * Tests the framed application-layer base through a small derived layer that records hook calls
 * and frame bodies. Incoming tests push bytes into OnReceive, which splits them into frames for
 * the registered handlers; outgoing tests put the layer above a ScriptedBottom in a context and
 * inspect the bytes written down. A frame is a 14-byte header (channel, command, six zero bytes,
 * 32-bit body length, numbers little-endian) and the body, zero-padded until the whole is a
 * multiple of eight. The length field counts the padding, so received bodies carry it too.
 */
#include "ndx/nodrixqos/layers/nwCApplicationStack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ndx/nodrixqos/layers/nwCLayerObject.h"
#include "ndx/nodrixqos/platform/cpCQoSContext.h"
#include "tests/support/Frames.h"
#include "tests/support/RecordingLayer.h"

namespace {

using testsupport::frame;

class tvIFramedLayer : public tvIUnknown {};

// A layer with framed handlers on channel 768 that records hooks and frames.
class FramedLayer : public nwCLayerObject<tvIFramedLayer> {
 public:
  static constexpr int32_t kClassId = 0x7E58;

  // Inside a constructor the virtual call runs this class's own RegisterHandlers, so both commands
  // are bound before the first OnReceive.
  FramedLayer() { RegisterHandlers(); }

  bool RegisterHandlers() override {
    dispatcher_.RegisterFramed(768, 131, &FramedLayer::OnResult, this);
    dispatcher_.RegisterFramed(768, 132, &FramedLayer::OnCloseCommand, this);
    return true;
  }
  bool OnConnected() override { return true; }
  void OnClosedHook() override { hooks.push_back("closed"); }
  // Answers false, unlike the other recorded event hooks, so a test can tell that OnEvent returns
  // the hook's answer and not a constant true.
  bool OnConnectTimeout() override {
    hooks.push_back("connect-timeout");
    return false;
  }
  bool OnSendQueueEmpty() override {
    hooks.push_back("send-queue-empty");
    return true;
  }
  bool OnIdleTimeout() override {
    hooks.push_back("idle-timeout");
    return true;
  }
  bool OnReservedEvent() override {
    hooks.push_back("reserved");
    return true;
  }

  std::vector<std::string> hooks;
  std::vector<std::string> results;

 private:
  // The handlers are static and get their layer back through the last argument given to
  // RegisterFramed. The explicit length keeps zero bytes in the stored string.
  static void OnResult(const uint8_t* body, uint32_t length, void* self) {
    static_cast<FramedLayer*>(self)->results.emplace_back(reinterpret_cast<const char*>(body), length);
  }
  // A frame whose handling closes the layer, as a connection close would.
  static void OnCloseCommand(const uint8_t*, uint32_t, void* self) { static_cast<FramedLayer*>(self)->OnClosed(); }
};

TEST(ApplicationStack, EventsReachTheirHooksAndOthersPassThrough) {
  tvSmartPtr<> hold;
  auto* layer = new FramedLayer();
  hold = layer->Public();
  EXPECT_FALSE(layer->OnEvent(kLayerEventConnectTimeout, 0)) << "the hook's answer is the event's answer";
  EXPECT_TRUE(layer->OnEvent(kLayerEventSendQueueEmpty, 0));
  EXPECT_TRUE(layer->OnEvent(kLayerEventIdleTimeout, 0));
  EXPECT_TRUE(layer->OnEvent(kLayerEventReserved, 0));
  // Events without a hook pass through.
  EXPECT_TRUE(layer->OnEvent(kQoSEventCloseRequested, 0));
  EXPECT_TRUE(layer->OnEvent(8, 0));
  EXPECT_EQ(layer->hooks, (std::vector<std::string>{"connect-timeout", "send-queue-empty", "idle-timeout", "reserved"}));
}

TEST(ApplicationStack, ReceivedFramesGoThroughTheEmbeddedDispatcher) {
  tvSmartPtr<> hold;
  auto* layer = new FramedLayer();
  hold = layer->Public();
  const std::string stream = frame(768, 131, "\x07") + frame(768, 131, "\x09");
  EXPECT_EQ(layer->OnReceive(reinterpret_cast<const uint8_t*>(stream.data()), static_cast<int32_t>(stream.size())),
            static_cast<int32_t>(stream.size()));
  ASSERT_EQ(layer->results.size(), 2u);
  EXPECT_EQ(layer->results[1][0], '\x09');
  // No handler is registered for 999, and the delivery fails with -1 instead of reporting consumed
  // bytes.
  const std::string unknown = frame(768, 999, "x");
  EXPECT_EQ(layer->OnReceive(reinterpret_cast<const uint8_t*>(unknown.data()), static_cast<int32_t>(unknown.size())),
            -1);
}

TEST(ApplicationStack, ClosingDuringADispatchDeliversNoFurtherFrame) {
  tvSmartPtr<> hold;
  auto* layer = new FramedLayer();
  hold = layer->Public();
  const std::string stream = frame(768, 131, "a") + frame(768, 132, "") + frame(768, 131, "b");
  // Each of the three frames is 16 bytes; the count stops at 32, after the closing frame, and the
  // last 16 bytes stay unconsumed.
  EXPECT_EQ(layer->OnReceive(reinterpret_cast<const uint8_t*>(stream.data()), static_cast<int32_t>(stream.size())),
            static_cast<int32_t>(frame(768, 131, "a").size() + frame(768, 132, "").size()));
  // The one-byte body arrives as two bytes, because 14 + 1 is padded to 16.
  EXPECT_EQ(layer->results, std::vector<std::string>{std::string("a") + std::string(1, '\0')});
  EXPECT_EQ(layer->hooks, std::vector<std::string>{"closed"});
}

TEST(ApplicationStack, AnswersTheLayerInterfaceOnly) {
  tvSmartPtr<> hold;
  auto* layer = new FramedLayer();
  hold = layer->Public();
  void* out = nullptr;
  EXPECT_EQ(hold->QueryInterface(IID_nwIQoSNetStack, &out), ST_NW_OK);
  EXPECT_EQ(out, static_cast<nwIQoSNetStack*>(layer));
  out = nullptr;
  EXPECT_EQ(hold->QueryInterface(1, &out), ST_NW_FAIL);
  EXPECT_EQ(out, nullptr);
  // Still 1 after the successful query, so the test owes no Release for out.
  EXPECT_EQ(layer->RefCount(), 1) << "both interfaces share one count";
  static_cast<nwIQoSNetStack*>(layer)->AddRef();
  EXPECT_EQ(layer->RefCount(), 2);
  static_cast<nwIQoSNetStack*>(layer)->Release();
}

// Sends a frame from a top layer of a context whose bottom layer keeps what is
// written down to it.
std::string sentFrame(uint32_t bodyLength, const char* body) {
  tvSmartPtr<cpCQoSContext> context(new cpCQoSContext());
  auto* top = new FramedLayer();
  testsupport::ScriptedBottom bottom;
  EXPECT_EQ(context->InsertLayer(top->Public(), FramedLayer::kClassId, false), ST_CP_OK);
  EXPECT_EQ(bottom.insertInto(*context), ST_CP_OK);
  // The body goes into a buffer from AllocateFrame; after SendFrame the helper neither uses nor
  // frees it.
  uint8_t* frameBody = nwCApplicationStack::AllocateFrame(bodyLength);
  std::memcpy(frameBody, body, bodyLength);
  EXPECT_EQ(top->SendFrame(131, frameBody, bodyLength, 768), ST_NW_OK);
  return bottom->written;
}

TEST(ApplicationStack, AFiveByteBodyBecomesATwentyFourByteFrame) {
  const std::string f = sentFrame(5, "hello");
  ASSERT_EQ(f.size(), 24u);
  // The explicit 14 is needed: the literal starts with a zero byte, and without a length the
  // string would be empty.
  const std::string header("\x00\x03\x83\x00\x00\x00\x00\x00\x00\x00\x0A\x00\x00\x00", 14);
  EXPECT_EQ(f.substr(0, 14), header) << "channel 768, command 131, six zero bytes, body length 10";
  EXPECT_EQ(f.substr(14, 5), "hello");
  EXPECT_EQ(f.substr(19), std::string(5, '\0'));
}

TEST(ApplicationStack, FrameSizesRoundUpToEightBytes) {
  // 14 + 10 is 24 already, so no padding is added, while 14 + 302 = 316 grows to 320.
  struct Row {
    uint32_t body;
    uint32_t frame;
  };
  // 302 and 600 are the relay protocol's bodies for one and two records.
  for (Row r : {Row{0, 16}, Row{2, 16}, Row{10, 24}, Row{302, 320}, Row{600, 616}}) {
    EXPECT_EQ(nwCApplicationStack::FrameSize(r.body), r.frame) << r.body;
  }
  const std::string twoRecords = sentFrame(600, std::string(600, 'r').c_str());
  ASSERT_EQ(twoRecords.size(), 616u);
  // 602 is 616 - 14, or 0x025A: both low length bytes are non-zero, so their order is tested as
  // well.
  EXPECT_EQ(static_cast<uint8_t>(twoRecords[10]) | (static_cast<uint8_t>(twoRecords[11]) << 8), 602);
}

}  // namespace
