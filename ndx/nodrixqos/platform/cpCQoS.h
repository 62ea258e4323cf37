// The socket manager: the slot table that maps socket messages to connections,
// the socket window, the process-wide bandwidth budgets and the slice tick.
//
// One per library, reached through Instance(); the network stack owner creates it
// on the worker thread (after the timer manager) and destroys it. A registered
// connection context sits in one of 64 slots, and the slot holds a counted
// reference to it, so a connection stays alive until it is closed even when its
// owner lets go. Slots are handed out round-robin, so a late message for a slot
// that was just freed finds it empty (or held by a different socket) and is
// dropped.
//
// The per-second limits are handed out in slices: every 100 ms the slice tick
// refills the global budgets with the slice's share of their limits, then, under
// the library lock, lets every registered connection refill its own budgets the
// same way and resume a socket that stopped because its budget ran out. A budget
// is reset, never topped up, so an unused slice is not saved for later and no
// 100 ms moves much more than a tenth of a limit. Every tenth slice also runs the
// connections' per-second tick (idle counting).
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
  // The slice tick's period, and how many slices make the second the limits count.
  static constexpr uint32_t kSlicePeriodMs = 100;
  static constexpr uint32_t kSlicesPerSecond = 1000 / kSlicePeriodMs;
  static constexpr uint32_t kTickTag = 0x1000002;

  // The part of a per-second limit granted in a slice, by the slice's number
  // (counted from any start): limit / kSlicesPerSecond, with the remainder spread
  // so that any kSlicesPerSecond consecutive slices grant exactly the limit.
  static uint32_t SliceShare(uint32_t limit, uint32_t slice);

  // Creates the process-wide manager on the calling (worker) thread and starts it:
  // the socket window and the slice tick. Returns the existing one if any.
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

  // Creates the socket window on the calling thread and starts the slice timer.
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
  // The slice tick (the timer's callback); every kSlicesPerSecond-th one also
  // runs the per-second tick.
  void Tick();

  // Global budgets. Acquire grants min(n, the slice's share - granted in it).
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
  // Per-second ticks so far.
  uint32_t TickCount() const { return tickCount_; }
  // Slice ticks so far: the number of the current slice.
  uint32_t SliceCount() const { return sliceCount_; }
  // What a per-second limit grants in the current slice.
  uint32_t SliceShare(uint32_t limit) const { return SliceShare(limit, sliceCount_); }
  // The part of the current slice's share that its remaining time stands for, by
  // the library's clock: an owner that meters a series of connections hands its
  // first one only this, so the first slice holds the limit too.
  uint32_t SliceShareLeft(uint32_t limit) const;
  // Milliseconds since the last slice tick (since the start before the first one).
  int64_t MillisecondsSinceSlice() const;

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
  // This slice's shares of the limits.
  uint32_t sendBudget_ = 0;
  uint32_t receiveBudget_ = 0;
  uint32_t sendGranted_ = 0;
  uint32_t receiveGranted_ = 0;
  tvSmartPtr<cpCTimer> timer_;
  uint32_t tickCount_ = 0;
  uint32_t sliceCount_ = 0;
  sys::CalendarTime lastSlice_;
};
