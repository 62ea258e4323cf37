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

// verb "open": runs file with arguments when it is an executable file, otherwise
// hands it to xdg-open, which opens it with the desktop's program for its type.
// verb "runas": runs file with arguments through pkexec, which asks for
// administrator rights; returns once the program itself runs, or 1223 when the
// prompt was dismissed. Files and helpers are found as given or on PATH.
ShellExecuteResult shellExecute(std::string_view verb, std::string_view file,
                                const std::vector<std::string>& arguments = {});

}  // namespace sys
