// Feeds random bytes to the local engine client layer's receive side the way a
// connection delivers them: in pieces of random size, with the bytes a delivery
// did not consume offered again in front of the next piece. The listener reads
// every field and every text it is handed (to its terminator), so a text or an
// item that reaches outside the frame is caught.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/FeedInPieces.h"
#include "ndx/nodrixqos/core/tvSmartPtr.h"
#include "ndx/nodrixqos/layers/nwCCDNLocalClientLayer.h"

namespace {

struct Listener : nwICDNLocalClientEventListener {
  uint32_t checksum = 0;
  void text(const char* t) {
    if (!t) std::abort();
    checksum += static_cast<uint32_t>(std::strlen(t));
  }
  void OnEngineJobAccepted(const nwEngineJobAccepted* m, uint32_t) override { checksum += m->jobId; }
  void OnEngineJobFailed(const nwEngineJobFailed* m, uint32_t) override {
    text(m->reason);
    checksum += m->trailer[15];
  }
  void OnEngineProgress(const nwEngineProgress* m, uint32_t) override {
    if ((m->entryCount == 0) != (m->items == nullptr)) std::abort();
    for (uint32_t i = 0; i < m->entryCount; ++i) {
      text(m->items[i].text);
      checksum += m->items[i].speedSample + m->items[i].unused53[11];
    }
  }
  void OnEngineFileDone(const nwEngineFileDone* m, uint32_t) override {
    text(m->path);
    text(m->unused8);
    text(m->text);
  }
  void OnEngineFileDoneDetail(const nwEngineFileDoneDetail* m, uint32_t) override {
    text(m->path);
    text(m->detail);
    text(m->text);
  }
  void OnEngineJobFinished(const nwEngineJobFinished* m, uint32_t) override { checksum += m->result; }
  void OnEngineNotice(const nwEngineNotice* m, uint32_t) override {
    text(m->text);
    checksum += m->trailer[15];
  }
  void OnEngineNetworkLost(const nwEngineNetworkNotice* m, uint32_t) override { checksum += m->bytes[15]; }
  void OnEngineNetworkBack(const nwEngineNetworkNotice* m, uint32_t) override { checksum += m->bytes[15]; }
  void OnEngineResumeQuestion(uint32_t jobId) override { checksum += jobId; }
  void OnEngineState(uint32_t state, uint32_t) override { checksum += state; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  auto* layer = new nwCCDNLocalClientLayer();
  tvSmartPtr<> hold(layer->Public());
  Listener listener;
  layer->SetEventListener(&listener, 0);

  // The first byte sets the piece size, the rest is the stream.
  feedInPieces(data + 1, size - 1, 1 + data[0] % 97,
               [layer](const uint8_t* bytes, int32_t length) { return layer->OnReceive(bytes, length); });
  return 0;
}
