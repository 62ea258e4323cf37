#include "ndx/nodrixqos/CNdx.h"

#include <gtest/gtest.h>

#include <optional>

#include "ndx/nodrixqos/core/tvCGarbageCollector.h"
#include "ndx/nodrixqos/platform/cpCQoS.h"
#include "ndx/nodrixqos/platform/cpCQoSContext.h"
#include "ndx/nodrixqos/platform/cpCTimerManager.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/NetLoop.h"
#include "tests/support/RecordingLayer.h"

namespace {

TEST(NetworkStackOwner, StopClosesOpenConnectionsAndDestructionClearsEverySingleton) {
  testsupport::LoopbackListener listener;
  tvSmartPtr<cpCQoSContext> context;
  testsupport::RecordingLayer* layer = nullptr;
  tvSmartPtr<> layerRef = testsupport::RecordingLayer::Create(&layer);
  std::optional<testsupport::NetLoop> loop;
  loop.emplace();
  loop->run([&] {
    EXPECT_NE(cpCQoS::Instance(), nullptr);
    EXPECT_NE(cpCTimerManager::Instance(), nullptr);
    EXPECT_NE(tvCGarbageCollector::Existing(), nullptr);
    context = new cpCQoSContext();
    ASSERT_EQ(context->Open(kQoSActionHigh, 0, nullptr), ST_CP_OK);
    context->InsertLayer(layerRef.get(), testsupport::RecordingLayer::kClassId, true);
    ASSERT_EQ(context->Connect(listener.address()), ST_CP_OK);
  });
  testsupport::PeerSocket peer = listener.accept();
  ASSERT_TRUE(loop->waitFor([&] { return layer->saw("connected"); }));

  loop.reset();  // the worker's loop ends, Stop runs, then the stack is destroyed
  EXPECT_EQ(context->State(), kQoSStateClosed);
  EXPECT_TRUE(layer->saw("closed"));
  EXPECT_EQ(cpCQoS::Instance(), nullptr);
  EXPECT_EQ(cpCTimerManager::Instance(), nullptr);
  EXPECT_EQ(tvCGarbageCollector::Existing(), nullptr);
  EXPECT_TRUE(peer.waitClosed());
}

}  // namespace
