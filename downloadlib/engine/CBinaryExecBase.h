// The process starter of the local engine: finds the engine executable and
// starts it, with elevation when the system uses elevation prompts and the host
// allowed it, falling back to a plain start when the player declines.
//
// Run engine, step by step (each outcome is a service log line):
//
//     no executable                 "Run Binary (no executable file)"      0
//     verb ("runas" or "open")      "Execute OK(0)"                        1
//       declined (1223)             "Execute Fail(0) <path>:1223"
//         "open"                    "Execute OK(1)"  / "Execute Fail(1) ..."
//         program directly          "Execute OK(2)"  / "Execute Fail(2) ..." 0
//       any other error: directly   "Execute OK(3)"  / "Execute Fail(3) ..." 0
//
// The engine always runs as a background program: working folder the engine
// folder, standard streams on the null device, no descriptor of the library,
// its own session, never handed to a document opener. It takes no arguments
// unless the engine-port setting differs from the engine's default port 38006,
// which it is then given as "--port N". Run returns as soon as
// the process exists; the launcher waits for the engine's port on its own.
//
// Any thread; Run blocks while an elevation prompt is open.
#pragma once

#include <string>

class CBinaryExecBase {
 public:
  // slot 1: the engine executable's path into out; 0 when the path is empty or
  // no file is there, else 1.
  virtual int FindExecutable(std::string& out) = 0;
  // slot 2: out becomes a copy of in.
  virtual void CopyPath(std::string& out, const std::string& in) = 0;

  // The verb the engine is started with: "runas" only when the system shows
  // elevation prompts and the host's elevation permission is 1.
  static const char* VerbFor(bool elevationPromptsUsed, int elevationPermission);

  // Starts the engine; 1 when a process was started, else 0.
  int Run(int elevationPermission);

 protected:
  ~CBinaryExecBase() = default;
};
