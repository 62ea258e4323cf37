// The local engine client layer: the framed protocol of the connection to the
// local download engine on the loopback address. Commands go out on channel 256
// (the whole file list on channel 258); the engine's messages on channel 256
// become listener events; numbers and body fields are those of nwEngineBody.h.
// A message whose body is shorter than its fixed fields, and any frame no
// handler is registered for, close the connection. The layer owns no policy and
// keeps no protocol state between frames; every listener call is skipped while
// none is set.
//
// Created by the connection's AddLayer (CID_nwCCDNLocalClientLayer) as the
// connection's only layer. Worker thread, under the library lock.
#pragma once

#include <cstdint>

#include "ndx/nodrixqos/layers/nwCLayerObject.h"
#include "ndx/nodrixqos/layers/nwEngineBody.h"
#include "ndx/nodrixqos/layers/nwICDNLocalClientEventListener.h"
#include "ndx/nodrixqos/layers/tvICDNLocalClientLayer.h"

class nwCCDNLocalClientLayer : public nwCLayerObject<tvICDNLocalClientLayer> {
 public:
  nwCCDNLocalClientLayer();

  // tvICDNLocalClientLayer
  tvStatus SetEventListener(nwICDNLocalClientEventListener* listener, uint32_t context) override;
  tvStatus SendSpeedMode(const nwEngineSpeedMode* record) override;
  tvStatus SendJobCode(const nwEngineJobCode* record) override;
  tvStatus SendFileList(const nwEngineFileList* record) override;
  tvStatus SendFileListBegin(const nwEngineListHeader* record) override;
  tvStatus SendFileEntry(const nwEngineFileEntry* record) override;
  tvStatus SendFileListEnd(const nwEngineJobRef* record) override;
  tvStatus SendStopJob(const nwEngineStopJob* record) override;
  tvStatus SendEngineString(const nwEngineString* record) override;
  tvStatus SendJobFlag(const nwEngineJobFlag* record) override;
  tvStatus SendUseEngine(const nwEngineJobRef* record) override;
  tvStatus SendResumeAnswer(const nwEngineResumeAnswer* record) override;
  tvStatus SendStateRequest() override;

  // The body size of command 14 for the list (64-bit: a large list may not fit a frame).
  static uint64_t FileListBodySize(const nwEngineFileList& list);

  // slot 8: OnEngineConnected; true.
  bool OnConnected() override;
  // slot 11: the dispatch loop; negative (the connection closes) after a
  // message too short for its fixed fields.
  int32_t OnReceive(const uint8_t* data, int32_t length) override;
  // slot 20: OnEngineClosed.
  void OnClosedHook() override;
  // slot 21: OnEngineConnectTimeout; true.
  bool OnConnectTimeout() override;
  // slot 25: the framed handlers of the eleven messages.
  bool RegisterHandlers() override;

 private:
  static void OnMessageFrame(const uint8_t* body, uint32_t length, void* self);
  // Reads one message into a record and raises its event; false when the body
  // is too short for its fixed fields.
  bool HandleMessage(uint32_t command, const uint8_t* body, uint32_t length);
  // Frames the record's body under the command on its channel.
  template <class R>
  tvStatus SendRecord(uint16_t command, const R& record);

  nwICDNLocalClientEventListener* listener_ = nullptr;
  uint32_t context_ = 0;
  // Set by a handler that met a short body; the current delivery fails.
  bool malformed_ = false;
};
