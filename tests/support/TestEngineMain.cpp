// test-engine: a stand-in for the local engine in the updater and launcher
// tests. It listens on 127.0.0.1 at the port in QDX_TEST_ENGINE_PORT, then
// appends "<version> <pid>\n" to the file named by QDX_TEST_ENGINE_REPORT (the
// version of its own version note, so a test sees which copy runs), accepts
// and closes connections, and exits by itself once no connection came for
// QDX_TEST_ENGINE_IDLE_SECONDS (default 5), and in any case after two minutes.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "sys/ExecutableVersion.h"
#include "sys/Paths.h"
#include "sys/Process.h"
#include "sys/Socket.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kLifetimeCap = std::chrono::minutes(2);

int numberFrom(const char* name, int fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::atoi(text);
}

}  // namespace

int main() {
  const int port = numberFrom("QDX_TEST_ENGINE_PORT", 0);
  const int idleSeconds = numberFrom("QDX_TEST_ENGINE_IDLE_SECONDS", 5);
  const char* report = std::getenv("QDX_TEST_ENGINE_REPORT");
  if (port <= 0 || port > 65535) return 2;

  const sys::SocketHandle listener = sys::socketOpen(sys::SocketKind::Stream);
  sys::socketSetReuseAddress(listener, true);
  const sys::SocketAddress at{sys::loopbackAddress(), static_cast<uint16_t>(port)};
  if (sys::socketBind(listener, at) != 0 || sys::socketListen(listener, 8) != 0) return 3;
  sys::socketSetNonBlocking(listener, true);

  if (report != nullptr && *report != '\0') {
    std::ofstream(report, std::ios::app) << sys::executableFileVersion(sys::executablePath()) << ' '
                                         << sys::currentProcessId() << '\n';
  }

  const Clock::time_point started = Clock::now();
  Clock::time_point lastConnection = started;
  while (Clock::now() - lastConnection < std::chrono::seconds(idleSeconds) && Clock::now() - started < kLifetimeCap) {
    sys::SocketAddress peer;
    const sys::SocketHandle connection = sys::socketAccept(listener, &peer);
    if (connection != sys::kInvalidSocket) {
      sys::socketClose(connection);
      lastConnection = Clock::now();
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  sys::socketClose(listener);
  return 0;
}
