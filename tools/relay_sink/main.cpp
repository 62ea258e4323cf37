// relay_sink: a stand-in for the agent relay server.
//
//   relay_sink [--port N] [--out FILE] [--result B]
//
// Listens on 127.0.0.1 (port N, or a free one), answers every traffic-report
// frame with result byte B (0 by default) and appends the received 298-byte
// records to FILE. Prints "relay_sink listening on 127.0.0.1:<port>" and runs
// until it is interrupted. Point the library at it with the relay-host setting
// "127.0.0.1:<port>".
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "tools/relay_sink/RelaySink.h"

int main(int argc, char** argv) {
  RelaySink::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--port" && hasValue) {
      options.port = static_cast<uint16_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--out" && hasValue) {
      options.outputFile = argv[++i];
    } else if (arg == "--result" && hasValue) {
      options.result = static_cast<uint8_t>(std::strtoul(argv[++i], nullptr, 10));
    } else {
      std::fprintf(stderr, "usage: relay_sink [--port N] [--out FILE] [--result B]\n");
      return 2;
    }
  }
  RelaySink sink(options);
  if (!sink.start()) {
    std::fprintf(stderr, "relay_sink: cannot listen on port %u\n", static_cast<unsigned>(options.port));
    return 1;
  }
  std::printf("relay_sink listening on %s\n", sink.endpoint().c_str());
  std::fflush(stdout);
  // Serves until the process is interrupted; every batch is on disk when its
  // answer goes out.
  std::mutex mutex;
  std::condition_variable never;
  std::unique_lock lock(mutex);
  never.wait(lock, [] { return false; });
  return 0;
}
