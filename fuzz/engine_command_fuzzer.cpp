// Feeds random bytes to the engine's command reader the way its connection
// delivers them: in pieces of random size. The commands it hands on are read
// field by field, so a text or a file that reaches outside its frame is caught.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/FeedInPieces.h"
#include "localengine/EngineProtocolSide.h"

namespace {

using namespace localengine;

struct Commands : IEngineCommands {
  uint64_t checksum = 0;
  void AddJob(const JobRequest& request, IEngineReporter* reporter) override {
    if (!reporter) std::abort();
    checksum += request.jobId + request.key.size() + request.speedMode;
    for (const FileRequest& f : request.files) {
      checksum += f.option1 + f.option2 + static_cast<uint64_t>(f.size);
      checksum += std::strlen(f.folder.c_str()) + std::strlen(f.name.c_str()) + std::strlen(f.url.c_str());
      if (f.folder.size() >= 260 || f.name.size() >= 260) std::abort();
    }
    // What the engine answers goes through the writer too.
    reporter->JobAccepted(request.jobId, 1, static_cast<uint32_t>(request.files.size()), 0);
  }
  void StopJob(uint32_t jobId, uint32_t engineJobId) override { checksum += jobId + engineJobId; }
  void ResumeAnswer(uint32_t engineJobId, uint32_t jobId, bool resume) override {
    checksum += engineJobId + jobId + resume;
  }
  void StateRequest(IEngineReporter* reporter) override { reporter->State(0, {}); }
};

struct Reporter : FrameReporter {
  size_t sent = 0;
  void SendFrame(const std::string& frame) override {
    if (frame.size() % 8 != 0) std::abort();
    sent += frame.size();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Commands commands;
  Reporter reporter;
  CommandReader reader(commands, &reporter);
  // The first byte sets the piece size, the rest is the stream.
  feedInPieces(data + 1, size - 1, 1 + data[0] % 97, [&reader](const uint8_t* bytes, int32_t length) {
    return reader.Feed(bytes, static_cast<size_t>(length)) ? length : -1;
  });
  return 0;
}
