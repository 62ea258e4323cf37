// qdx-engine: the local download engine. Started by the library's launcher in
// the engine folder; serves the library on 127.0.0.1 at the engine port.
//
//   qdx-engine [--port N] [--folder DIR] [--idle-exit SECONDS] [--peer-interface ADDR[:PORT]]
//   qdx-engine --help | --version
//
// For tests and measurements: --file-window N (files of a job downloading at a
// time), --alert-queue N (libtorrent's alert queue bound) and --start-budget N
// (bytes of files started per second).
//
// A second engine finds the port taken and ends quietly with 0. How it shares
// with other players is set in qdx-engine.conf in its folder; --peer-interface
// gives the address peers reach it at and its connections to them come from.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "localengine/EngineCore.h"
#include "localengine/EngineServer.h"
#include "localengine/HttpFetch.h"
#include "sys/MessageLoop.h"
#include "sys/Paths.h"
#include "sys/Signals.h"
#include "sys/Socket.h"

namespace {

constexpr uint16_t kDefaultPort = 38006;
constexpr int kDefaultIdleSeconds = 300;
constexpr const char* kUsage =
    "usage: qdx-engine [--port N] [--folder DIR] [--idle-exit SECONDS] [--peer-interface ADDR[:PORT]]\n"
    "                  [--file-window N] [--alert-queue N] [--start-budget BYTES]\n";

bool number(const char* text, long low, long high, long* out) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (!end || *end || end == text || value < low || value > high) return false;
  *out = value;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  long port = kDefaultPort;
  long idle = kDefaultIdleSeconds;
  localengine::EngineOptions options;
  options.folder = ".";
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    // The version the updater compares with the manifest's.
    std::puts("qdx-engine " QDX_ENGINE_VERSION);
    return 0;
  }
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    bool ok = value != nullptr;
    if (arg == "--port") {
      ok = ok && number(value, 1, 65535, &port);
    } else if (arg == "--idle-exit") {
      ok = ok && number(value, 0, 86400 * 365, &idle);
    } else if (arg == "--folder") {
      if (ok) options.folder = value;
    } else if (arg == "--peer-interface") {
      if (ok) options.peerInterface = value;
    } else if (arg == "--file-window") {
      long width = 0;
      ok = ok && number(value, 1, 4096, &width);
      options.fileWindow = static_cast<size_t>(width);
    } else if (arg == "--alert-queue") {
      long bound = 0;
      ok = ok && number(value, 1, 1000000, &bound);
      options.alertQueue = static_cast<int>(bound);
    } else if (arg == "--start-budget") {
      long bytes = 0;
      ok = ok && number(value, 1024, 1L << 40, &bytes);
      options.startBytesPerSecond = bytes;
    } else {
      ok = false;
    }
    if (!ok) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    ++i;
  }
  sys::ignoreBrokenPipe();
  // Ended by a signal, the engine still saves its jobs' resume data.
  sys::quitLoopOnTerminate(*sys::MessageLoop::current());
  localengine::httpStartup();
  {
    // The port first: a second engine leaves before it starts a session. The
    // server (with its connections) goes before the core it serves.
    std::optional<localengine::EngineCore> core;
    localengine::EngineServer server(static_cast<int>(idle));
    if (!server.Listen(sys::loopbackAddress(), static_cast<uint16_t>(port))) return 0;
    core.emplace(options);
    server.Serve(&*core);
    sys::MessageLoop::current()->run();
  }
  return 0;
}
