#include "sys/Process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "sys/Paths.h"

namespace sys {
namespace {

// pkexec's exit statuses when the program never ran.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorized = 127;

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program as exec would find it: a name with a separator as it stands, a
// bare name on PATH. Empty when it is not there.
std::string findProgram(std::string_view name) {
  if (name.find('/') != std::string_view::npos) return std::string(name);
  const char* path = std::getenv("PATH");
  std::string_view dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    std::string candidate = joinPath(dir.empty() ? "." : dir, name);
    if (isExecutableFile(candidate)) return candidate;
    if (colon == std::string_view::npos) return {};
    dirs.remove_prefix(colon + 1);
  }
}

int fromExecErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return kShellExecuteFileNotFound;
    case EACCES:
    case EPERM:
      return kShellExecuteAccessDenied;
    case ENOEXEC:
    case ELIBBAD:
      return kShellExecuteBadFormat;
    default:
      return kShellExecuteFailed;
  }
}

void reapInBackground(pid_t pid) {
  std::thread([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// The command name of a running process (what ps shows), or "" once it is gone.
std::string commandOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t open = stat.find('(');
  const size_t close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return {};
  return stat.substr(open + 1, close - open - 1);
}

// Marks every descriptor from 3 up close-on-exec, so that the started program
// inherits none of them. In the child after fork: async-signal-safe calls only.
void closeInheritedOnExec(int highestDescriptor) {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  for (int fd = 3; fd <= highestDescriptor; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Forks and execs program with argv. Returns once exec has succeeded (the pid) or
// failed (-1 with *error set); a close-on-exec pipe tells the two apart.
pid_t spawn(const std::string& program, const std::vector<std::string>& argv, const StartOptions& options,
            int* error) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int nullDevice = -1;
  if (options.detachStreams) {
    nullDevice = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nullDevice < 0) {
      *error = kShellExecuteFailed;
      return -1;
    }
  }
  const long openMax = ::sysconf(_SC_OPEN_MAX);
  const int highestDescriptor = openMax > 0 && openMax < 65536 ? static_cast<int>(openMax) - 1 : 65535;
  const char* folder = options.workingFolder.empty() ? nullptr : options.workingFolder.c_str();

  int status[2];
  if (::pipe2(status, O_CLOEXEC) != 0) {
    if (nullDevice >= 0) ::close(nullDevice);
    *error = kShellExecuteFailed;
    return -1;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(status[0]);
    ::close(status[1]);
    if (nullDevice >= 0) ::close(nullDevice);
    *error = kShellExecuteFailed;
    return -1;
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here on. The program gets a clean signal
    // state and a session of its own, so it outlives the starter and its terminal.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    setsid();
    int err = 0;
    if (folder != nullptr && ::chdir(folder) != 0) err = errno;
    if (err == 0 && nullDevice >= 0) {
      // dup2 leaves the new descriptors open across exec.
      for (int stream = 0; stream <= 2; ++stream) {
        if (stream == nullDevice) {
          ::fcntl(stream, F_SETFD, 0);
        } else if (::dup2(nullDevice, stream) < 0) {
          err = errno;
        }
      }
      closeInheritedOnExec(highestDescriptor);
    }
    if (err == 0) {
      execv(program.c_str(), args.data());
      err = errno;
    }
    ssize_t ignored = write(status[1], &err, sizeof err);
    (void)ignored;
    _exit(127);
  }
  ::close(status[1]);
  if (nullDevice >= 0) ::close(nullDevice);
  int childErrno = 0;
  ssize_t n;
  do {
    n = ::read(status[0], &childErrno, sizeof childErrno);
  } while (n < 0 && errno == EINTR);
  ::close(status[0]);
  if (n == static_cast<ssize_t>(sizeof childErrno)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    *error = fromExecErrno(childErrno);
    return -1;
  }
  return pid;
}

// pkexec runs the program by exec'ing it once authorised, so the process shows
// the program's name from then on; before that it either still asks or has ended
// with its own status.
int waitForElevatedStart(pid_t pid, const std::string& helperName) {
  using namespace std::chrono_literals;
  while (true) {
    int status = 0;
    pid_t rc = ::waitpid(pid, &status, WNOHANG);
    if (rc < 0 && errno == EINTR) continue;
    if (rc == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == kPkexecDismissed) return kShellExecuteCancelled;
      if (WIFEXITED(status) && WEXITSTATUS(status) == kPkexecNotAuthorized) return kShellExecuteAccessDenied;
      // The program ran and has ended already.
      return kShellExecuteOk;
    }
    if (rc < 0) return kShellExecuteFailed;
    const std::string command = commandOf(pid);
    if (!command.empty() && command != helperName.substr(0, 15)) {
      reapInBackground(pid);
      return kShellExecuteOk;
    }
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace

ShellExecuteResult shellExecute(std::string_view verb, std::string_view file,
                                const std::vector<std::string>& arguments, const StartOptions& options) {
  ShellExecuteResult result;
  const std::string path = normalizeSeparators(file);
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) {
    result.error = kShellExecuteFileNotFound;
    return result;
  }

  std::string program;
  std::vector<std::string> argv;
  const bool elevated = verb == "runas";
  if (elevated) {
    program = findProgram("pkexec");
    if (program.empty()) {
      result.error = kShellExecuteFileNotFound;
      return result;
    }
    argv = {"pkexec", path};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
  } else if (verb == "open") {
    if (isExecutableFile(path)) {
      program = path;
      argv = {path};
      argv.insert(argv.end(), arguments.begin(), arguments.end());
    } else if (options.programsOnly) {
      result.error = kShellExecuteAccessDenied;
      return result;
    } else {
      program = findProgram("xdg-open");
      if (program.empty()) {
        result.error = kShellExecuteNoAssociation;
        return result;
      }
      argv = {"xdg-open", path};
    }
  } else {
    result.error = kShellExecuteNoAssociation;
    return result;
  }

  int error = kShellExecuteFailed;
  const pid_t pid = spawn(program, argv, options, &error);
  if (pid < 0) {
    result.error = error;
    return result;
  }
  if (elevated) {
    result.error = waitForElevatedStart(pid, fileNameOf(program));
    if (result.error == kShellExecuteOk) result.pid = pid;
    return result;
  }
  reapInBackground(pid);
  result.error = kShellExecuteOk;
  result.pid = pid;
  return result;
}

ShellExecuteResult createProcess(std::string_view file, const std::vector<std::string>& arguments,
                                 const StartOptions& options) {
  ShellExecuteResult result;
  const std::string path = normalizeSeparators(file);
  if (path.empty()) {
    result.error = kShellExecuteFileNotFound;
    return result;
  }
  std::vector<std::string> argv = {path};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  int error = kShellExecuteFailed;
  const pid_t pid = spawn(path, argv, options, &error);
  if (pid < 0) {
    result.error = error;
    return result;
  }
  reapInBackground(pid);
  result.error = kShellExecuteOk;
  result.pid = pid;
  return result;
}

int currentProcessId() { return static_cast<int>(::getpid()); }

}  // namespace sys
