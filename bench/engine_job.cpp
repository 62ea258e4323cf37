// engine_job: the library's side of one engine job, for bench/engine-webseed.
//
//   engine_job metainfo FILE URL OUT     writes FILE's v1 metainfo (URL as web seed)
//   engine_job run PORT FOLDER NAME URL SIZE
//       hands one file at full speed to the engine on PORT and waits for the
//       job's end; prints the seconds from the list to the end, and exits 1
//       when the job did not finish with 0.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/EngineClient.h"

int main(int argc, char** argv) {
  using namespace enginetest;
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "metainfo" && argc == 5) {
    testsupport::writeAll(argv[4], makeMetainfo(argv[2], argv[3], 1 << 20));
    return 0;
  }
  if (verb != "run" || argc != 7) {
    std::fprintf(stderr, "usage: engine_job metainfo FILE URL OUT | run PORT FOLDER NAME URL SIZE\n");
    return 2;
  }
  EngineClient client;
  if (!client.connect(static_cast<uint16_t>(std::atoi(argv[2])))) return 1;
  const auto start = std::chrono::steady_clock::now();
  if (!client.speedMode(2) ||
      !client.fileList(1, "0123456789abcdef0123456789abcdef", {{argv[3], argv[4], argv[5], std::atoll(argv[6])}})) {
    return 1;
  }
  const Message finished = client.waitFor(kFinished, std::chrono::minutes(10));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.3f\n", seconds);
  return finished.command == kFinished && finished.finished().result == 0 ? 0 : 1;
}
