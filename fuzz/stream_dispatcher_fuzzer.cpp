// Feeds random bytes to the stream dispatcher in framed mode, the way a
// connection delivers them: in pieces of random size, with the bytes a dispatch
// did not consume offered again in front of the next piece. Every handler reads
// its whole body, so a body that reaches outside the buffer is caught.
#include <cstddef>
#include <cstdint>

#include "fuzz/FeedInPieces.h"
#include "ndx/nodrixqos/layers/nwCStreamDispatcher.h"

namespace {

struct Sink {
  uint32_t checksum = 0;
  static void OnFrame(const uint8_t* body, uint32_t length, void* self) {
    auto* sink = static_cast<Sink*>(self);
    for (uint32_t i = 0; i < length; ++i) sink->checksum += body[i];
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Sink sink;
  nwCStreamDispatcher dispatcher;
  // The framed registrations of the local engine and relay protocols.
  for (uint32_t command : {4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 15u, 16u, 22u}) {
    dispatcher.RegisterFramed(256, command, &Sink::OnFrame, &sink);
  }
  dispatcher.RegisterFramed(768, 131, &Sink::OnFrame, &sink);

  // The first byte sets the piece size, the rest is the stream.
  feedInPieces(data + 1, size - 1, 1 + data[0] % 64, [&dispatcher](const uint8_t* bytes, int32_t length) {
    return dispatcher.DispatchLoop(bytes, length);
  });
  return 0;
}
