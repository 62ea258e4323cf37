// Feeds random bytes to the HTTP client layer's receive handler the way a
// connection delivers them: in pieces of random size, with the bytes a delivery
// did not consume offered again in front of the next piece. The listener reads
// every byte it is offered and consumes a varying share, so a body or head that
// reaches outside the buffer is caught.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/FeedInPieces.h"
#include "ndx/nodrixqos/core/tvSmartPtr.h"
#include "ndx/nodrixqos/layers/nwCHttpClientExLayer.h"

namespace {

struct Listener : nwIHttpClientExEventListener {
  uint32_t checksum = 0;
  uint8_t share = 0;
  int32_t OnHttpData(int32_t, const uint8_t* data, int32_t length) override {
    for (int32_t i = 0; i < length; ++i) checksum += data[i];
    // Consume all, none or part of the offer.
    return share % 3 == 0 ? length : share % 3 == 1 ? 0 : length / 2;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  auto* layer = new nwCHttpClientExLayer();
  tvSmartPtr<> hold(layer->Public());
  Listener listener;
  listener.share = data[1];
  layer->SetEventListener(&listener, 0);

  // The first byte sets the piece size, the rest is the stream.
  feedInPieces(
      data + 2, size - 2, 1 + data[0] % 97,
      [layer](const uint8_t* bytes, int32_t length) { return layer->OnReceive(bytes, length); },
      [&listener](bool allConsumed) {
        if (allConsumed) listener.share = static_cast<uint8_t>(listener.share + 1);
      });

  int32_t status = 0;
  int64_t length = 0;
  tvCString value;
  layer->GetStatusCode(&status);
  layer->GetContentLength(&length);
  layer->GetResponseHeader("Location:", value);
  layer->GetRawResponseHeader(value);
  if (layer->HeadComplete() && length < -1) std::abort();
  return 0;
}
