#include "downloadlib/engine/CBinaryExecute_V3.h"

#include "downloadlib/ServiceLog.h"
#include "downloadlib/engine/CGetPath_V32.h"
#include "sys/Environment.h"
#include "sys/File.h"
#include "sys/Process.h"

namespace {

constexpr int kElevationAllowed = 1;

sys::StartOptions engineStartOptions() {
  sys::StartOptions options;
  options.workingFolder = EngineFolderPath();
  options.programsOnly = true;
  options.detachStreams = true;
  return options;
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
  const char* verb = VerbFor(sys::elevationPromptsUsed(), elevationPermission);
  sys::ShellExecuteResult started = sys::shellExecute(verb, path, {}, options);
  if (started.error == sys::kShellExecuteOk) {
    servicelog::WriteLine("[MeshloadLib] Execute OK(0)");
    return 1;
  }
  if (started.error == sys::kShellExecuteCancelled) {
    servicelog::WriteFormatted("[MeshloadLib] Execute Fail(0) %s:%d", path.c_str(), started.error);
    started = sys::shellExecute("open", path, {}, options);
    if (started.error == sys::kShellExecuteOk) {
      servicelog::WriteLine("[MeshloadLib] Execute OK(1)");
      return 1;
    }
    servicelog::WriteFormatted("[MeshloadLib] Execute Fail(1) %s:%d", path.c_str(), started.error);
    started = sys::createProcess(path, {}, options);
    if (started.error == sys::kShellExecuteOk) {
      servicelog::WriteLine("[MeshloadLib] Execute OK(2)");
      return 1;
    }
    servicelog::WriteFormatted("[MeshloadLib] Execute Fail(2) %s:%d", path.c_str(), started.error);
    return 0;
  }
  started = sys::createProcess(path, {}, options);
  if (started.error == sys::kShellExecuteOk) {
    servicelog::WriteLine("[MeshloadLib] Execute OK(3)");
    return 1;
  }
  servicelog::WriteFormatted("[MeshloadLib] Execute Fail(3) %s:%d", path.c_str(), started.error);
  return 0;
}

int CBinaryExecute_V3::FindExecutable(std::string& out) {
  const std::string path = EngineExecutablePath();
  if (path.empty() || !sys::fileExists(path)) return 0;
  CopyPath(out, path);
  return 1;
}

void CBinaryExecute_V3::CopyPath(std::string& out, const std::string& in) { out = in; }

CBinaryExecute_V3& EngineBinary() {
  static CBinaryExecute_V3 instance;
  return instance;
}
