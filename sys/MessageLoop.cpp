/*
 * Runs a message queue fed by posts, timers and sockets, with one epoll instance to sleep on.
 * enqueue adds a message and wakes a sleeping owner through an eventfd; poll turns expired timers
 * into messages and passes socket events on; get hands messages out in rounds, and dispatch
 * resolves their ids to a target or callback. The mutex guards the queue and both tables, but
 * procedures and callbacks run outside it.
 */
#include "sys/MessageLoop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "sys/detail/LoopInternal.h"

namespace sys {
namespace {

thread_local std::shared_ptr<MessageLoop> t_currentLoop;

// Reading resets the counter; left unread, the descriptor would stay ready and epoll would report
// it again at once. Both kinds are created non-blocking, so an empty counter ends the loop instead
// of hanging it.
void drainCounter(int fd) {
  uint64_t value = 0;
  while (::read(fd, &value, sizeof value) < 0 && errno == EINTR) {
  }
}

}  // namespace

void MessageLoop::Impl::enqueue(const Message& m) {
  bool wake = false;
  {
    std::lock_guard lock(mutex);
    queue.push_back(m);
    // The owner thread is awake by definition while it posts; others wake it once
    // per sleep, however many messages they add.
    if (!wakeArmed && owner.load(std::memory_order_relaxed) != std::this_thread::get_id()) {
      wakeArmed = true;
      wake = true;
    }
  }
  // Written after the unlock, so the woken thread does not run straight into a held mutex.
  if (wake) {
    uint64_t one = 1;
    while (::write(wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
}

void MessageLoop::Impl::poll(int timeoutMs) {
  epoll_event events[64];
  int n;
  do {
    n = epoll_wait(epollFd, events, 64, timeoutMs);
  } while (n < 0 && errno == EINTR);
  for (int i = 0; i < n; ++i) {
    const uint64_t key = events[i].data.u64;
    switch (key & kKeyKindMask) {
      case kKeyWake: {
        // Drain first, then clear the flag. In the reverse order a post in between could set the
        // flag and have its write swallowed here; the flag would stay set with no wake-up pending,
        // and later posts would not end a sleep.
        drainCounter(wakeFd);
        std::lock_guard lock(mutex);
        wakeArmed = false;
        break;
      }
      case kKeyTimer: {
        const uint32_t id = static_cast<uint32_t>(key);
        std::lock_guard lock(mutex);
        auto it = timers.find(id);
        // The timer may have been killed after epoll_wait reported it.
        if (it == timers.end()) break;
        drainCounter(it->second.fd);
        // Expirations that piled up while the loop was busy are delivered once.
        if (!it->second.queued) {
          it->second.queued = true;
          queue.push_back(Message{Message::Kind::Timer, id, 0, 0, 0});
        }
        break;
      }
      default:
        handleSocketReadiness(*this, key, events[i].events);
        break;
    }
  }
}

std::shared_ptr<MessageLoop> MessageLoop::current() {
  if (!t_currentLoop) t_currentLoop = std::make_shared<MessageLoop>();
  return t_currentLoop;
}

MessageLoop::MessageLoop() : impl_(std::make_unique<Impl>()) {
  impl_->epollFd = epoll_create1(EPOLL_CLOEXEC);
  impl_->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (impl_->epollFd < 0 || impl_->wakeFd < 0) std::abort();  // out of descriptors at start-up
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kKeyWake;
  epoll_ctl(impl_->epollFd, EPOLL_CTL_ADD, impl_->wakeFd, &ev);
}

MessageLoop::~MessageLoop() {
  for (auto& [id, timer] : impl_->timers) ::close(timer.fd);
  ::close(impl_->wakeFd);
  ::close(impl_->epollFd);
}

// Each poll is followed by a round as long as the queue then is. With 3 messages queued, the next
// three are taken without polling; one posted meanwhile waits until after the next poll.
bool MessageLoop::get(Message& message) {
  Impl& d = *impl_;
  d.owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  for (;;) {
    bool queueEmpty;
    {
      std::lock_guard lock(d.mutex);
      if (d.roundLeft > 0 && !d.queue.empty()) {
        --d.roundLeft;
        message = d.queue.front();
        d.queue.pop_front();
        return message.kind != Message::Kind::Quit;
      }
      // A post from another thread after this unlock still ends the sleep, since the eventfd stays
      // readable until drained.
      queueEmpty = d.queue.empty();
    }
    // Between rounds, ask epoll for what became ready, without sleeping when
    // messages are already waiting, so sockets and timers are never starved.
    d.poll(queueEmpty ? -1 : 0);
    std::lock_guard lock(d.mutex);
    d.roundLeft = d.queue.size();
  }
}

void MessageLoop::dispatch(const Message& message) {
  Impl& d = *impl_;
  switch (message.kind) {
    case Message::Kind::Target: {
      MessageTarget* target = nullptr;
      {
        std::lock_guard lock(d.mutex);
        auto it = d.targets.find(message.target);
        if (it != d.targets.end()) target = it->second;
      }
      // Reported even when the target has gone.
      if (message.socketReadiness) noteSocketMessageDelivered(static_cast<int>(message.wParam), message.lParam);
      if (target) target->procedure(message.message, message.wParam, message.lParam);
      break;
    }
    case Message::Kind::Timer: {
      std::shared_ptr<std::function<void()>> callback;
      {
        std::lock_guard lock(d.mutex);
        auto it = d.timers.find(static_cast<uint32_t>(message.target));
        if (it == d.timers.end()) break;
        // Cleared before the callback runs, so that an expiration during it can be queued again.
        it->second.queued = false;
        // This shared copy keeps the function alive if the callback kills its own timer.
        callback = it->second.callback;
      }
      if (callback) (*callback)();
      break;
    }
    case Message::Kind::Quit:
      break;
  }
}

int MessageLoop::run() {
  Message m;
  while (get(m)) dispatch(m);
  // get fills m for the quit message too, so wParam holds the code given to postQuit.
  return static_cast<int>(m.wParam);
}

void MessageLoop::postQuit(int code) {
  impl_->enqueue(Message{Message::Kind::Quit, 0, 0, static_cast<uintptr_t>(code), 0});
}

uint32_t MessageLoop::setTimer(uint32_t periodMs, std::function<void()> callback) {
  if (periodMs == 0 || !callback) return 0;
  int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd < 0) return 0;
  itimerspec spec{};
  spec.it_interval.tv_sec = periodMs / 1000;
  spec.it_interval.tv_nsec = static_cast<long>(periodMs % 1000) * 1'000'000;
  // The first expiration comes after one full period: 1500 ms gives 1 s and 500000000 ns for both
  // values.
  spec.it_value = spec.it_interval;
  if (timerfd_settime(fd, 0, &spec, nullptr) < 0) {
    ::close(fd);
    return 0;
  }
  Impl& d = *impl_;
  // Held until the table entry exists, so a poll that sees the first expiration waits here and
  // then finds the timer.
  std::lock_guard lock(d.mutex);
  uint32_t id = d.nextTimerId++;
  // Id 0 means failure to callers, so it is skipped when the counter wraps.
  if (d.nextTimerId == 0) d.nextTimerId = 1;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kKeyTimer | id;
  if (epoll_ctl(d.epollFd, EPOLL_CTL_ADD, fd, &ev) < 0) {
    ::close(fd);
    return 0;
  }
  d.timers[id] = Impl::Timer{fd, std::make_shared<std::function<void()>>(std::move(callback)), false};
  return id;
}

void MessageLoop::killTimer(uint32_t timerId) {
  Impl& d = *impl_;
  std::lock_guard lock(d.mutex);
  auto it = d.timers.find(timerId);
  if (it == d.timers.end()) return;
  epoll_ctl(d.epollFd, EPOLL_CTL_DEL, it->second.fd, nullptr);
  ::close(it->second.fd);
  // An expiration still in the queue finds no entry in dispatch and is dropped.
  d.timers.erase(it);
}

MessageTarget::MessageTarget() : MessageTarget(MessageLoop::current()) {}

MessageTarget::MessageTarget(std::shared_ptr<MessageLoop> loop) : loop_(std::move(loop)) {
  MessageLoop::Impl& d = loop_->impl();
  std::lock_guard lock(d.mutex);
  id_ = d.nextTargetId++;
  d.targets[id_] = this;
}

MessageTarget::~MessageTarget() {
  MessageLoop::Impl& d = loop_->impl();
  std::lock_guard lock(d.mutex);
  d.targets.erase(id_);
}

bool MessageTarget::post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  loop_->impl().enqueue(Message{Message::Kind::Target, id_, message, wParam, lParam});
  return true;
}

}  // namespace sys
