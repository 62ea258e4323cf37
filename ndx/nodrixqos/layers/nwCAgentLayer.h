// The agent layer: the framed protocol of the reporting channel to the agent
// relay server (channel 768). Batches of report records go out as command 154;
// the relay's command-131 answer hands its first body byte to the listener. Any
// other frame closes the connection. Connection events reach the listener;
// every listener call is skipped while none is set.
//
// Created by the connection's AddLayer (CID_nwCAgentLayer) as the connection's
// only layer. Worker thread, under the library lock.
#pragma once

#include <cstdint>

#include "ndx/nodrixqos/layers/nwCLayerObject.h"
#include "ndx/nodrixqos/layers/nwIAgentListener.h"
#include "ndx/nodrixqos/layers/tvIAgentLayer.h"

class nwCAgentLayer : public nwCLayerObject<tvIAgentLayer> {
 public:
  static constexpr uint16_t kChannel = 768;
  static constexpr uint32_t kCommandRecords = 154;
  static constexpr uint32_t kCommandResult = 131;

  nwCAgentLayer();

  // tvIAgentLayer
  tvStatus SetListener(nwIAgentListener* listener, uint32_t cookie) override;
  tvStatus SendRecords(const nwAgentRecordBatch* batch) override;

  // slot 8: OnAgentConnected; true.
  bool OnConnected() override;
  // slot 20: OnAgentClosed.
  void OnClosedHook() override;
  // slot 21: OnAgentConnectTimeout; true.
  bool OnConnectTimeout() override;
  // slot 23: OnAgentIdle; true.
  bool OnIdleTimeout() override;
  // slot 25: the framed handler for command 131.
  bool RegisterHandlers() override;

 private:
  static void OnResultFrame(const uint8_t* body, uint32_t length, void* self);

  nwIAgentListener* listener_ = nullptr;
  uint32_t cookie_ = 0;
};
