// Starting another program the way a desktop shell does: run it, or open a document
// with the program the desktop associates with it, with or without elevation.
//
// The results are the error numbers of the Windows shell, so that callers written
// for it act alike: 0 for a started process, 1223 when the player dismissed the
// elevation prompt. The started process is detached from the caller (its own
// session) and reaped in the background; the caller only learns its id.
//
// Any thread. The call blocks until the new process has started, without a time
// limit: for an elevated start that includes the time the prompt is open.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sys {

// Results of shellExecute.
enum ShellExecuteError : int {
  kShellExecuteOk = 0,
  kShellExecuteFileNotFound = 2,      // the file, or the helper a verb needs, is missing
  kShellExecuteAccessDenied = 5,      // not allowed to run it, or elevation was refused
  kShellExecuteBadFormat = 193,       // the file is not a program the system can run
  kShellExecuteNoAssociation = 1155,  // unknown verb, or nothing to open the document with
  kShellExecuteCancelled = 1223,      // the player dismissed the elevation prompt
  kShellExecuteFailed = 1359,         // the process could not be created
};

struct ShellExecuteResult {
  int error = kShellExecuteFailed;
  int pid = 0;  // the started process (for "runas", the elevated program), else 0
};

// How a program is started beside the file and its arguments.
struct StartOptions {
  // The started program's working folder; empty keeps the caller's. A folder that
  // cannot be entered fails the start with kShellExecuteFileNotFound.
  std::string workingFolder;
  // Only programs are run: "open" never hands a file that is not executable to
  // the desktop's opener and fails with kShellExecuteAccessDenied instead.
  bool programsOnly = false;
  // A background program: its standard streams read and write /dev/null, and it
  // gets no descriptor of the caller's besides them.
  bool detachStreams = false;
};

// verb "open": runs file with arguments when it is an executable file, otherwise
// hands it to xdg-open, which opens it with the desktop's program for its type.
// verb "runas": runs file with arguments through pkexec, which asks for
// administrator rights; returns once the program itself runs, or 1223 when the
// prompt was dismissed. Files and helpers are found as given or on PATH.
ShellExecuteResult shellExecute(std::string_view verb, std::string_view file,
                                const std::vector<std::string>& arguments = {},
                                const StartOptions& options = {});

// Runs the program at file directly, as the caller's user, never through a
// helper: the counterpart of creating a process with default settings. Results
// and the detached, reaped process as above.
ShellExecuteResult createProcess(std::string_view file, const std::vector<std::string>& arguments = {},
                                 const StartOptions& options = {});

// The calling process's id.
int currentProcessId();

}  // namespace sys
