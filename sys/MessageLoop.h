// A per-thread message loop: posted messages, message targets, thread timers and
// asynchronous socket readiness, on epoll.
//
// This is the library's stand-in for a Windows thread message queue with hidden
// windows. A MessageTarget is a "window": it belongs to one loop and has a
// procedure that the loop calls for every message posted to it. Thread timers call
// back on the loop's thread. Sockets registered with selectSocketEvents() (see
// Socket.h) produce readiness messages that the loop posts to their target.
//
// The loop knows nothing about what the messages mean.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace sys {

// The first message number free for users, as on Windows.
inline constexpr uint32_t kWmUser = 0x0400;

class MessageLoop;

// Something that receives posted messages: the stand-in for a window.
//
// A target attaches to a loop at construction and detaches at destruction;
// messages still queued for it are then dropped. Destroy a target on its loop's
// thread, or after that loop has stopped running.
class MessageTarget {
 public:
  // Attaches to the calling thread's loop.
  MessageTarget();
  explicit MessageTarget(std::shared_ptr<MessageLoop> loop);
  virtual ~MessageTarget();

  MessageTarget(const MessageTarget&) = delete;
  MessageTarget& operator=(const MessageTarget&) = delete;

  // Queues a message for this target. Any thread. False when the loop has gone.
  bool post(uint32_t message, uintptr_t wParam, intptr_t lParam);

  MessageLoop& loop() const { return *loop_; }
  uint64_t id() const { return id_; }

  // Called on the loop's thread for each message posted to this target.
  virtual intptr_t procedure(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;

 private:
  std::shared_ptr<MessageLoop> loop_;
  uint64_t id_ = 0;
};

// One message taken from the loop. Opaque to callers except through dispatch().
struct Message {
  enum class Kind : uint8_t { Target, Timer, Quit };
  Kind kind = Kind::Quit;
  uint64_t target = 0;  // target id, or timer id for Kind::Timer
  uint32_t message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
  bool socketReadiness = false;  // posted by the socket layer (wParam = socket)
};

class MessageLoop : public std::enable_shared_from_this<MessageLoop> {
 public:
  // The loop of the calling thread, created on first use. It lives as long as the
  // thread or anything attached to it (targets, timers, sockets) holds it.
  static std::shared_ptr<MessageLoop> current();

  MessageLoop();
  ~MessageLoop();
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;

  // Waits for the next message. False when the quit message was taken. Sleeps in
  // epoll while nothing is due: no CPU is used while idle. Loop thread only.
  bool get(Message& message);
  // Delivers a message taken with get(): a target's procedure or a timer's callback.
  void dispatch(const Message& message);
  // get() and dispatch() until the quit message; returns the quit code.
  int run();

  // Queues the quit message behind everything already posted. Any thread.
  void postQuit(int code = 0);

  // A periodic timer whose callback runs on the loop's thread. Expirations that pile
  // up while the loop is busy are delivered once. Returns 0 on failure.
  // Any thread; killTimer() also after the loop has stopped.
  uint32_t setTimer(uint32_t periodMs, std::function<void()> callback);
  void killTimer(uint32_t timerId);

  // Internal to the sys layer.
  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  friend class MessageTarget;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sys
