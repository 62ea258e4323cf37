// engine_job: the library's side of one engine job, for bench/engine-webseed.
//
//   engine_job metainfo FILE URL OUT     writes FILE's v1 metainfo (URL as web seed)
//   engine_job run PORT FOLDER NAME URL SIZE
//       hands one file at full speed to the engine on PORT and waits for the
//       job's end; prints the seconds from the list to the end, and exits 1
//       when the job did not finish with 0.
//   engine_job list PORT FOLDER LIST
//       the same for every URL of a download list file (one a line, the name
//       the text after the last "/"), handed over in pieces.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/EngineClient.h"

int main(int argc, char** argv) {
  using namespace enginetest;
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "metainfo" && argc == 5) {
    testsupport::writeAll(argv[4], makeMetainfo(argv[2], argv[3], 1 << 20));
    return 0;
  }
  const bool list = verb == "list" && argc == 5;
  if (!list && (verb != "run" || argc != 7)) {
    std::fprintf(stderr, "usage: engine_job metainfo FILE URL OUT | run PORT FOLDER NAME URL SIZE | list PORT FOLDER LIST\n");
    return 2;
  }
  std::vector<ListedFile> files;
  if (list) {
    std::ifstream in(argv[4]);
    for (std::string url; std::getline(in, url);) {
      if (!url.empty() && url.back() == '\r') url.pop_back();
      if (!url.empty()) files.push_back({argv[3], url.substr(url.rfind('/') + 1), url, -1});
    }
  } else {
    files.push_back({argv[3], argv[4], argv[5], std::atoll(argv[6])});
  }
  EngineClient client;
  if (!client.connect(static_cast<uint16_t>(std::atoi(argv[2])))) return 1;
  const auto start = std::chrono::steady_clock::now();
  const std::string key = "0123456789abcdef0123456789abcdef";
  if (!client.speedMode(2) || !(list ? client.fileListInPieces(1, key, files) : client.fileList(1, key, files))) {
    return 1;
  }
  const Message finished = client.waitFor(kFinished, std::chrono::minutes(30));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.3f\n", seconds);
  return finished.command == kFinished && finished.finished().result == 0 ? 0 : 1;
}
