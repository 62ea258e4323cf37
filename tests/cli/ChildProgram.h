// Runs a program as a child process with its standard outputs captured, for tests
// of command-line programs. The child inherits the test's environment.
//
// One test thread; the object owns the child and kills it if it is still running
// when the object goes.
#pragma once

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace clitest {

class ChildProgram {
 public:
  ChildProgram(const std::string& program, const std::vector<std::string>& arguments) {
    int out[2];
    int err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::vector<std::string> texts{program};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    outFd_ = out[0];
    errFd_ = err[0];
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << program;
      pid_ = -1;
    }
  }

  ~ChildProgram() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0) ::close(outFd_);
    if (errFd_ >= 0) ::close(errFd_);
  }
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  // Collects output until the predicate holds for the standard output so far, or
  // both outputs have closed, or the time is up. True when the predicate held.
  bool readUntil(const std::function<bool(const std::string&)>& done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done(out_)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || (outFd_ < 0 && errFd_ < 0)) return false;
      pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
      if (::poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
      drain(fds[0], outFd_, out_);
      drain(fds[1], errFd_, err_);
    }
    return true;
  }

  // Waits for both outputs to close and the child to end (killing it after the
  // limit). The exit status, or -1 when it was killed or ended by a signal.
  int wait(std::chrono::seconds limit) {
    const bool closed = readUntil([](const std::string&) { return false; }, limit) || (outFd_ < 0 && errFd_ < 0);
    if (!closed) {
      ADD_FAILURE() << "the program did not end in time";
      ::kill(pid_, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void signal(int number) { ::kill(pid_, number); }
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  static void drain(const pollfd& polled, int& fd, std::string& into) {
    if (fd < 0 || !(polled.revents & (POLLIN | POLLHUP | POLLERR))) return;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<size_t>(n));
    } else {
      ::close(fd);
      fd = -1;
    }
  }

  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::string out_;
  std::string err_;
};

// Runs the program to its end.
struct ProgramResult {
  int status = -1;
  std::string out;
  std::string err;
};

inline ProgramResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                                std::chrono::seconds limit = std::chrono::seconds(120)) {
  ChildProgram child(program, arguments);
  ProgramResult result;
  result.status = child.wait(limit);
  result.out = child.out();
  result.err = child.err();
  return result;
}

}  // namespace clitest
