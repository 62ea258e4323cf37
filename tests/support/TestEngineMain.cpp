// test-engine: a stand-in for the local engine in the updater, launcher and
// engine route tests. It plays the engine (ScriptedEngine) on 127.0.0.1 at the
// port in QDX_TEST_ENGINE_PORT, appends "<version> <pid>\n" to the file named
// by QDX_TEST_ENGINE_REPORT once it listens (the version of its own version
// note, so a test sees which copy runs), accepts every job and gives it back
// (job finished with result 1), so that the library's direct route completes
// it. It exits by itself once no client was connected for
// QDX_TEST_ENGINE_IDLE_SECONDS (default 5), and in any case after two minutes.
//
// With QDX_TEST_ENGINE_EXIT_ON_JOB=1 the first copy to report (an empty report
// before it) exits as soon as a job arrives, as a crashing engine would; the
// copies after it behave as above.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "ndx/nodrixqos/layers/nwEngineBody.h"
#include "sys/ExecutableVersion.h"
#include "sys/Paths.h"
#include "sys/Process.h"
#include "tests/support/ScriptedEngine.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kLifetimeCap = std::chrono::minutes(2);
constexpr uint32_t kEngineJobIdBase = 100;
constexpr uint32_t kGivenBack = 1;

int numberFrom(const char* name, int fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::atoi(text);
}

// Appends this copy's line to the report; true when it is the first line.
bool reportStarted(const char* report) {
  if (report == nullptr || *report == '\0') return false;
  std::ifstream before(report);
  const bool first = !before || before.peek() == std::ifstream::traits_type::eof();
  std::ofstream(report, std::ios::app) << sys::executableFileVersion(sys::executablePath()) << ' '
                                       << sys::currentProcessId() << '\n';
  return first;
}

}  // namespace

int main() {
  const int port = numberFrom("QDX_TEST_ENGINE_PORT", 0);
  const int idleSeconds = numberFrom("QDX_TEST_ENGINE_IDLE_SECONDS", 5);
  if (port <= 0 || port > 65535) return 2;

  testsupport::ScriptedEngine engine(static_cast<uint16_t>(port));
  if (!engine.listening()) return 3;
  engine.setAutoAccept(true, kEngineJobIdBase);
  const bool exitOnJob = reportStarted(std::getenv("QDX_TEST_ENGINE_REPORT")) &&
                         numberFrom("QDX_TEST_ENGINE_EXIT_ON_JOB", 0) == 1;

  std::set<uint32_t> answered;
  const Clock::time_point started = Clock::now();
  Clock::time_point lastSeen = started;
  while (Clock::now() - lastSeen < std::chrono::seconds(idleSeconds) && Clock::now() - started < kLifetimeCap) {
    if (engine.connected()) lastSeen = Clock::now();
    for (const auto& received : engine.commands()) {
      const nwEngineCommand& c = received.command;
      uint32_t jobId = 0;
      if (c.command == nwengine::kCommandFileList)
        jobId = c.listHeader.jobId;
      else if (c.command == nwengine::kCommandFileListEnd)
        jobId = c.jobRef.jobId;
      else
        continue;
      if (exitOnJob) return 0;
      if (answered.insert(jobId).second) engine.jobFinished(jobId, kEngineJobIdBase + jobId, 0, kGivenBack);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}
