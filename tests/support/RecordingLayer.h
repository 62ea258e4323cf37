// A protocol layer for tests that records what the connection tells it and lets
// the test decide what it consumes and answers, and a connection's bottom played
// by the test (ScriptedBottom).
//
// Put it into a context with InsertLayer(layer->Public(), RecordingLayer::kClassId,
// atEnd). Everything it records is read on the worker thread (inside
// NetLoop::run) like the rest of the stack.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "ndx/nodrixqos/layers/nwCLayerObject.h"
#include "ndx/nodrixqos/platform/cpCQoSContext.h"
#include "ndx/nodrixqos/platform/tvIQoSContext.h"

namespace testsupport {

// The public interface of the recording layer: nothing beyond counting.
class tvIRecordingLayer : public tvIUnknown {};

class RecordingLayer : public nwCLayerObject<tvIRecordingLayer> {
 public:
  // A class id no real class uses.
  static constexpr int32_t kClassId = 0x7E57;

  // Takes the first reference; the context's array takes another.
  static tvSmartPtr<> Create(RecordingLayer** out = nullptr) {
    auto* layer = new RecordingLayer();
    if (out) *out = layer;
    return tvSmartPtr<>(layer->Public());
  }

  ~RecordingLayer() override {
    if (destroyed) *destroyed = true;
  }

  // What the layer saw, in order: "connected", "connect-failed", "event N",
  // "closed" (with the connection's state at that moment after a colon).
  std::vector<std::string> log;
  // Every byte offered to OnReceive, per call (while recordOffers is true).
  std::vector<std::string> offered;
  bool recordOffers = true;
  // Bytes consumed so far, concatenated.
  std::string received;
  // Bytes that came down through Write.
  std::string written;
  // Decides how much of an offer to consume; consumes everything by default.
  std::function<int32_t(const uint8_t*, int32_t)> consume;
  // Decides what OnConnected and OnEvent answer; true by default.
  std::function<bool()> onConnected;
  std::function<bool(int32_t)> onEvent;
  // Set to true by the destructor.
  bool* destroyed = nullptr;
  // Pass Write on down (true) or keep it (false).
  bool forwardWrites = true;

  bool OnConnected() override {
    note("connected");
    return onConnected ? onConnected() : true;
  }
  bool OnConnectFailed() override {
    note("connect-failed");
    return true;
  }
  bool OnEvent(int32_t event, int32_t argument) override {
    note("event " + std::to_string(event));
    if (onEvent) return onEvent(event);
    return nwCApplicationStack::OnEvent(event, argument);
  }
  int32_t OnReceive(const uint8_t* data, int32_t length) override {
    if (recordOffers) offered.emplace_back(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    const int32_t n = consume ? consume(data, length) : length;
    if (n > 0) received.append(reinterpret_cast<const char*>(data), static_cast<size_t>(std::min(n, length)));
    return n;
  }
  void OnClosedHook() override { note("closed"); }
  tvStatus Write(std::span<const uint8_t> bytes) override {
    written.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return forwardWrites ? PassDown(bytes) : ST_NW_OK;
  }

  // True when the log holds the entry (state suffix ignored).
  bool saw(const std::string& entry) const {
    for (const std::string& e : log) {
      if (e == entry || e.rfind(entry + ":", 0) == 0) return true;
    }
    return false;
  }
  int count(const std::string& entry) const {
    int n = 0;
    for (const std::string& e : log) n += (e == entry || e.rfind(entry + ":", 0) == 0) ? 1 : 0;
    return n;
  }

 private:
  void note(const std::string& what) {
    int32_t state = -1;
    if (Owner()) Owner()->GetState(&state);
    log.push_back(what + ":" + std::to_string(state));
  }
};

// The bottom of a connection played by the test: a recording layer under the
// context's layers that keeps what comes down to it (written) and passes up
// what the test offers. Used on the thread that owns the context; release()
// drops the layer there.
class ScriptedBottom {
 public:
  ScriptedBottom() = default;
  ScriptedBottom(const ScriptedBottom&) = delete;
  ScriptedBottom& operator=(const ScriptedBottom&) = delete;

  // Makes a fresh layer and puts it at the bottom of context.
  tvStatus insertInto(cpCQoSContext& context) {
    ref_ = RecordingLayer::Create(&layer_);
    layer_->forwardWrites = false;
    RecordingLayer* layer = layer_;
    layer->consume = [layer](const uint8_t* d, int32_t n) { return layer->PassUp(d, n); };
    pending.clear();
    return context.InsertLayer(ref_.get(), RecordingLayer::kClassId, true);
  }
  void release() {
    ref_.reset();
    layer_ = nullptr;
  }

  // Offers bytes to the layers above in pieces of the given size, the
  // unconsumed rest in front of the next piece, as the connection does.
  void offer(const std::string& bytes, size_t piece) {
    for (size_t at = 0; at < bytes.size(); at += piece) {
      pending += bytes.substr(at, piece);
      const int32_t n =
          layer_->PassUp(reinterpret_cast<const uint8_t*>(pending.data()), static_cast<int32_t>(pending.size()));
      ASSERT_GE(n, 0);
      pending.erase(0, static_cast<size_t>(n));
    }
  }

  RecordingLayer* operator->() const { return layer_; }

  // What the layers above have not consumed of the offers so far.
  std::string pending;

 private:
  tvSmartPtr<> ref_;
  RecordingLayer* layer_ = nullptr;
};

}  // namespace testsupport
