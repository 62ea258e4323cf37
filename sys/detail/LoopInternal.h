// What MessageLoop.cpp and Socket.cpp share: the loop's insides and the hook
// through which the loop hands socket readiness to the socket table.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "sys/MessageLoop.h"

namespace sys {

struct MessageLoop::Impl {
  int epollFd = -1;
  int wakeFd = -1;

  std::mutex mutex;  // guards everything below except the loop-thread fields
  std::deque<Message> queue;
  bool wakeArmed = false;
  std::unordered_map<uint64_t, MessageTarget*> targets;
  uint64_t nextTargetId = 1;

  struct Timer {
    int fd = -1;
    std::shared_ptr<std::function<void()>> callback;
    bool queued = false;
  };
  std::unordered_map<uint32_t, Timer> timers;
  uint32_t nextTimerId = 1;

  std::atomic<std::thread::id> owner{};  // the thread that takes messages

  // Loop thread only: messages left in the current round before epoll is asked again.
  size_t roundLeft = 0;

  // Appends a message and wakes the loop when another thread posts. Any thread.
  void enqueue(const Message& m);
  // Collects ready sockets, timers and wake-ups into the queue. timeoutMs -1 waits.
  void poll(int timeoutMs);
};

// epoll keys: the top two bits say what is ready.
inline constexpr uint64_t kKeyWake = 0;
inline constexpr uint64_t kKeyTimer = 1ull << 62;
inline constexpr uint64_t kKeySocket = 2ull << 62;
inline constexpr uint64_t kKeyKindMask = 3ull << 62;

// Implemented in Socket.cpp: turns epoll readiness of a registered socket into
// readiness messages. Loop thread.
void handleSocketReadiness(MessageLoop::Impl& loop, uint64_t key, uint32_t epollEvents);
// Implemented in Socket.cpp: a readiness message leaves the queue. Loop thread.
void noteSocketMessageDelivered(int socket, intptr_t lParam);

}  // namespace sys
