// The socket manager: the slot table that maps socket messages to connections,
// the socket window, the process-wide bandwidth budgets and the per-second tick.
//
// One per library, reached through Instance(); the network stack owner creates it
// on the worker thread (after the timer manager) and destroys it. A registered
// connection context sits in one of 64 slots, and the slot holds a counted
// reference to it, so a connection stays alive until it is closed even when its
// owner lets go. Slots are handed out round-robin, so a late message for a slot
// that was just freed finds it empty (or held by a different socket) and is
// dropped.
//
// Once a second the tick refills the global budgets, then, under the library
// lock, lets every registered connection count its idle time, refill its own
// budgets and resume a socket that stopped because its budget ran out.
//
// Worker thread; every operation takes the library lock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "ndx/nodrixqos/core/tvSmartPtr.h"
#include "ndx/nodrixqos/platform/cpCMutex.h"
#include "ndx/nodrixqos/platform/cpSocketRecord.h"
#include "ndx/nodrixqos/platform/cpSocketWindow.h"
#include "sys/Clock.h"

class cpCQoSContext;
class cpCTimer;

class cpCQoS {
 public:
  // The global send and receive limits, bytes per second (100 MiB).
  static constexpr uint32_t kGlobalLimit = 104857600;
  static constexpr uint32_t kTickPeriodMs = 1000;
  static constexpr uint32_t kTickTag = 0x1000002;

  // Creates the process-wide manager on the calling (worker) thread and starts it:
  // the socket window and the per-second tick. Returns the existing one if any.
  static cpCQoS* Create(const tvSmartPtr<cpCMutex>& lock);
  // Closes what is still registered, shuts down and deletes the process-wide
  // manager. On the worker thread, or after its loop has ended.
  static void Destroy();
  // The process-wide manager, or null.
  static cpCQoS* Instance();

  explicit cpCQoS(const tvSmartPtr<cpCMutex>& lock);
  ~cpCQoS();
  cpCQoS(const cpCQoS&) = delete;
  cpCQoS& operator=(const cpCQoS&) = delete;

  // Creates the socket window on the calling thread and starts the tick timer.
  void Start();
  // Stops and releases the tick timer, drops the window's lock reference and marks
  // the window dead; socket messages are ignored afterwards.
  void Shutdown();
  // Closes every registered connection (each leaves its slot as it closes).
  void CloseAll();

  // Registers a connection. Without a record (*record null) a TCP record is
  // created; the socket is made non-blocking, registered with the window in the
  // next free slot, and the slot takes a reference to the context. ST_CP_FAIL
  // when all 64 slots are taken (a record created here is closed again and *record
  // stays null; a given record stays with the caller).
  tvStatus Register(cpCQoSContext* context, cpSocketRecord** record);
  // Unregisters the record from the window, empties its slot (dropping the
  // slot's reference to the context), then closes the socket and frees the
  // record. The context must hold a reference of its own across this call.
  tvStatus Unregister(cpCQoSContext* context, cpSocketRecord* record);

  // A readiness message for a slot, already mapped to a socket event code. An
  // empty slot, a slot outside 0..63, or a socket other than the slot's own
  // (a message that outlived its registration) is ignored.
  void OnSocketEvent(int32_t slot, int32_t code, sys::SocketHandle socket);
  // A deferred event for a slot: handed to the slot's context, which ignores it
  // unless the record is its current socket.
  void OnDeferred(int32_t slot, cpSocketRecord* record);
  // The per-second tick (the timer's callback).
  void Tick();

  // Global budgets. Acquire grants min(n, limit - granted this second).
  uint32_t AcquireReceive(uint32_t n);
  uint32_t AcquireSend(uint32_t n);
  // Gives back bytes granted but not moved.
  void ReturnReceive(uint32_t n);
  void ReturnSend(uint32_t n);

  cpSocketWindow* Window() const { return window_.get(); }
  const tvSmartPtr<cpCMutex>& Lock() const { return lock_; }
  // The context in a slot (uncounted), or null.
  cpCQoSContext* SlotContext(int32_t slot) const;
  int32_t NextSlot() const { return nextSlot_; }
  int32_t RegisteredCount() const;
  uint32_t TickCount() const { return tickCount_; }
  // Milliseconds since the last per-second tick (since the start before the first
  // one), by the library's clock, so that a connection opened mid-second can be
  // granted only that second's remaining share.
  int64_t MillisecondsSinceTick() const;

 private:
  static void OnTick(void* self);
  // The first empty slot after the current index, else the first from 0 up to
  // it; the index itself when every slot is taken.
  int32_t FindNextFree() const;

  tvSmartPtr<cpCMutex> lock_;
  std::unique_ptr<cpSocketWindow> window_;
  std::array<tvSmartPtr<cpCQoSContext>, kSocketSlotCount> slots_;
  int32_t nextSlot_ = 0;

  uint32_t sendLimit_ = kGlobalLimit;
  uint32_t receiveLimit_ = kGlobalLimit;
  uint32_t sendBudget_ = kGlobalLimit;
  uint32_t receiveBudget_ = kGlobalLimit;
  uint32_t sendGranted_ = 0;
  uint32_t receiveGranted_ = 0;
  tvSmartPtr<cpCTimer> timer_;
  uint32_t tickCount_ = 0;
  sys::CalendarTime lastTick_;
};
