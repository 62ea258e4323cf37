#include "sys/Signals.h"

#include <signal.h>

#include <memory>
#include <thread>

#include "sys/MessageLoop.h"

namespace sys {

void ignoreBrokenPipe() { signal(SIGPIPE, SIG_IGN); }

void quitLoopOnTerminate(MessageLoop& loop) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  // Threads started later inherit the mask, so only the waiter below takes them.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::weak_ptr<MessageLoop> target = loop.shared_from_this();
  std::thread([set, target] {
    int taken = 0;
    sigwait(&set, &taken);
    if (auto l = target.lock()) l->postQuit(0);
  }).detach();
}

}  // namespace sys
