// Feeds random bytes to the HTTP client layer's receive handler the way a
// connection delivers them: in pieces of random size, with the bytes a delivery
// did not consume offered again in front of the next piece. The listener reads
// every byte it is offered and consumes a varying share, so a body or head that
// reaches outside the buffer is caught.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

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
  const size_t piece = 1 + data[0] % 97;
  std::vector<uint8_t> pending;
  for (size_t at = 2; at < size; at += piece) {
    const size_t n = at + piece <= size ? piece : size - at;
    pending.insert(pending.end(), data + at, data + at + n);
    // A copy of exactly the bytes on offer, so a read past them is out of bounds.
    std::vector<uint8_t> offer(pending);
    const int32_t consumed = layer->OnReceive(offer.data(), static_cast<int32_t>(offer.size()));
    if (consumed < 0) break;  // the connection would close
    if (static_cast<size_t>(consumed) > offer.size()) std::abort();
    pending.erase(pending.begin(), pending.begin() + consumed);
    if (pending.empty()) listener.share = static_cast<uint8_t>(listener.share + 1);
  }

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
