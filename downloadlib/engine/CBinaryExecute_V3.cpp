/*
 * Finds the engine executable and makes up to three attempts to start it. Run gets the path from
 * the derived class through FindExecutable, then builds the options and arguments once, so a
 * fallback differs only in how the process is launched. Its local lambda logs an attempt and turns
 * the result into the success flag that Run returns.
 */
#include "downloadlib/engine/CBinaryExecute_V3.h"

#include <string>
#include <vector>

#include "downloadlib/base/ServiceLog.h"
#include "downloadlib/engine/paths/CGetPath_V32.h"
#include "ndx/nodrixqos/util/utSettings.h"
#include "sys/Environment.h"
#include "sys/File.h"
#include "sys/Process.h"

namespace {

constexpr int kElevationAllowed = 1;
constexpr uint16_t kDefaultEnginePort = 38006;

sys::StartOptions engineStartOptions() {
  sys::StartOptions options;
  options.workingFolder = EngineFolderPath();
  options.programsOnly = true;
  options.detachStreams = true;
  return options;
}

// The engine listens on the default port unless told otherwise: it is started
// without arguments unless the engine-port setting names another port.
std::vector<std::string> engineArguments() {
  // The setting is read anew for each start, so a changed port takes effect with the next engine
  // process.
  const uint16_t port = utEnginePort();
  if (port == kDefaultEnginePort) return {};
  return {"--port", std::to_string(port)};
}

}  // namespace

const char* CBinaryExecBase::VerbFor(bool elevationPromptsUsed, int elevationPermission) {
  return elevationPromptsUsed && elevationPermission == kElevationAllowed ? "runas" : "open";
}

int CBinaryExecBase::Run(int elevationPermission) {
  std::string path;
  if (!FindExecutable(path)) {
    servicelog::WriteLine("[MeshloadLib] Run Binary (no executable file)");
    return 0;
  }
  const sys::StartOptions options = engineStartOptions();
  const std::vector<std::string> arguments = engineArguments();
  // Logs one start, numbered as the service log lines count them; true when
  // the process runs.
  auto started = [&path](int step, const sys::ShellExecuteResult& result) {
    if (result.error == sys::kShellExecuteOk) {
      servicelog::WriteFormatted("[MeshloadLib] Execute OK(%d)", step);
      return true;
    }
    servicelog::WriteFormatted("[MeshloadLib] Execute Fail(%d) %s:%d", step, path.c_str(), result.error);
    return false;
  };
  const char* verb = VerbFor(sys::elevationPromptsUsed(), elevationPermission);
  const sys::ShellExecuteResult first = sys::shellExecute(verb, path, arguments, options);
  // Only a cancelled prompt leads to a second try through "open". Other errors skip that and go
  // straight to createProcess, logged as step 3.
  if (first.error == sys::kShellExecuteCancelled) {
    // The player declined elevation: a plain start, then the program directly.
    started(0, first);
    if (started(1, sys::shellExecute("open", path, arguments, options))) return 1;
    return started(2, sys::createProcess(path, arguments, options)) ? 1 : 0;
  }
  if (first.error == sys::kShellExecuteOk) return started(0, first) ? 1 : 0;
  return started(3, sys::createProcess(path, arguments, options)) ? 1 : 0;
}

int CBinaryExecute_V3::FindExecutable(std::string& out) {
  const std::string path = EngineExecutablePath();
  // On failure out keeps its old content, so callers must look at the result before using it.
  if (path.empty() || !sys::fileExists(path)) return 0;
  CopyPath(out, path);
  return 1;
}

void CBinaryExecute_V3::CopyPath(std::string& out, const std::string& in) { out = in; }

CBinaryExecute_V3& EngineBinary() {
  // Built on the first call; C++ makes the initialization of a local static happen once, even when
  // several threads arrive together.
  static CBinaryExecute_V3 instance;
  return instance;
}
