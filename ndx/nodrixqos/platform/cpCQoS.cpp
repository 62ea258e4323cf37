/*
 * Keeps live connections in a fixed table of slots and rations the bytes they may send and
 * receive. Register ties a socket to a slot number; socket events come back with that number and
 * go to the context in the slot, until Unregister empties it and closes the socket. A timer
 * divides each second into slices, and every tick renews the budgets that the Acquire calls draw
 * on. Registration, event routing and ticks hold the library lock.
 */
#include "ndx/nodrixqos/platform/cpCQoS.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "ndx/nodrixqos/platform/cpCQoSContext.h"
#include "ndx/nodrixqos/platform/cpCTimer.h"

namespace {

std::atomic<cpCQoS*> g_manager{nullptr};

bool validSlot(int32_t slot) { return slot >= 0 && slot < kSocketSlotCount; }

}  // namespace

// When a manager exists it is returned as it is, and the lock passed in is ignored.
cpCQoS* cpCQoS::Create(const tvSmartPtr<cpCMutex>& lock) {
  if (cpCQoS* existing = g_manager.load()) return existing;
  auto* manager = new cpCQoS(lock);
  g_manager.store(manager);
  manager->Start();
  return manager;
}

void cpCQoS::Destroy() { delete g_manager.load(); }

cpCQoS* cpCQoS::Instance() { return g_manager.load(); }

cpCQoS::cpCQoS(const tvSmartPtr<cpCMutex>& lock) : lock_(lock) {}

cpCQoS::~cpCQoS() {
  // Connections still registered hold their sockets through their slots; closing
  // them frees the sockets and lets each context go. The process-wide pointer is
  // cleared only afterwards, because a closing context unregisters through it.
  CloseAll();
  Shutdown();
  window_.reset();
  if (g_manager.load() == this) g_manager.store(nullptr);
}

void cpCQoS::Start() {
  if (!window_) window_ = std::make_unique<cpSocketWindow>(this, lock_);
  sendBudget_ = SliceShare(sendLimit_);
  receiveBudget_ = SliceShare(receiveLimit_);
  if (!timer_ && timer_.CreateInstance(CID_cpCTimer)) {
    // Set before the timer starts, so that the time elapsed in the first slice has a starting
    // point.
    lastSlice_ = sys::now();
    timer_->Start(kSlicePeriodMs, &cpCQoS::OnTick, this, kTickTag, tvSmartPtr<>());
  }
}

void cpCQoS::Shutdown() {
  if (timer_) {
    timer_->Stop();
    timer_.reset();
  }
  if (window_) window_->Shutdown();
}

void cpCQoS::CloseAll() {
  std::lock_guard guard(*lock_);
  for (int32_t slot = 0; slot < kSocketSlotCount; ++slot) {
    // The local reference keeps the context alive while Close empties its slot.
    tvSmartPtr<cpCQoSContext> context = slots_[slot];
    if (context) context->Close();
    // A context that could not leave its slot (no socket any more) must not keep
    // the reference either.
    if (slots_[slot] == context) slots_[slot].reset();
  }
}

// Searches upwards from the slot after nextSlot_, then wraps round to nextSlot_ itself. A full
// table also yields nextSlot_, so the caller has to test the slot it gets.
int32_t cpCQoS::FindNextFree() const {
  for (int32_t i = nextSlot_ + 1; i < kSocketSlotCount; ++i) {
    if (!slots_[i]) return i;
  }
  for (int32_t i = 0; i <= nextSlot_; ++i) {
    if (!slots_[i]) return i;
  }
  return nextSlot_;
}

tvStatus cpCQoS::Register(cpCQoSContext* context, cpSocketRecord** record) {
  if (!context || !record || !window_) return ST_CP_FAIL;
  // Remembers who made the socket: on failure only one created here is closed, and a caller's own
  // record stays open.
  const bool created = *record == nullptr;
  if (created) {
    const tvStatus status = cpSocketCreate(record, kSocketKindStream);
    if (status < 0) return status;
  }
  cpSocketSetBlocking(*record, 0);

  std::lock_guard guard(*lock_);
  // The search after the last registration may have found the table full, leaving nextSlot_ on a
  // slot in use; one may have come free since.
  if (slots_[nextSlot_]) nextSlot_ = FindNextFree();
  if (slots_[nextSlot_]) {
    // Every slot is held by a live connection; overwriting one would orphan it.
    if (created) {
      cpSocketClose(*record);
      *record = nullptr;
    }
    return ST_CP_FAIL;
  }
  const int32_t slot = nextSlot_;
  const tvStatus status = cpSocketRegister(window_.get(), *record, slot);
  if (status < 0) {
    (*record)->slot = -1;
    if (created) {
      cpSocketClose(*record);
      *record = nullptr;
    }
    return status;
  }
  // Filled only after the socket is registered. An event arriving on another thread in between
  // waits for the lock and then finds the context.
  slots_[slot] = context;
  nextSlot_ = FindNextFree();
  return ST_CP_OK;
}

tvStatus cpCQoS::Unregister(cpCQoSContext* context, cpSocketRecord* record) {
  if (!record) return ST_CP_NOSOCKET;
  tvSmartPtr<cpCQoSContext> released;
  {
    std::lock_guard guard(*lock_);
    int32_t slot = -1;
    cpSocketUnregister(window_.get(), record, &slot);
    if (validSlot(slot) && slots_[slot] && slots_[slot].get() == context) released = std::move(slots_[slot]);
  }
  // The context's own reference keeps it alive here; the slot's goes when
  // `released` does, after the socket is closed.
  return cpSocketClose(record);
}

cpCQoSContext* cpCQoS::SlotContext(int32_t slot) const { return validSlot(slot) ? slots_[slot].get() : nullptr; }

int32_t cpCQoS::RegisteredCount() const {
  return static_cast<int32_t>(std::count_if(slots_.begin(), slots_.end(), [](const auto& s) { return bool(s); }));
}

void cpCQoS::OnSocketEvent(int32_t slot, int32_t code, sys::SocketHandle socket) {
  std::lock_guard guard(*lock_);
  if (!validSlot(slot)) return;
  // A local reference: the handler may close the connection, which empties the slot.
  tvSmartPtr<cpCQoSContext> context = slots_[slot];
  // Slots are reused, so an event is dropped when its socket is not the one the slot's context
  // holds now.
  if (!context || context->SocketHandle() != socket) return;
  context->OnSocketEvent(code);
}

void cpCQoS::OnDeferred(int32_t slot, cpSocketRecord* record) {
  std::lock_guard guard(*lock_);
  if (!validSlot(slot)) return;
  tvSmartPtr<cpCQoSContext> context = slots_[slot];
  if (context) context->OnDeferredEvent(record);
}

void cpCQoS::OnTick(void* self) { static_cast<cpCQoS*>(self)->Tick(); }

// Differences of running totals lose nothing to rounding: with 4 slices and a limit of 10 the
// shares are 2, 3, 2 and 3, which add up to 10.
uint32_t cpCQoS::SliceShare(uint32_t limit, uint32_t slice) {
  const uint64_t index = slice % kSlicesPerSecond;
  return static_cast<uint32_t>(limit * (index + 1) / kSlicesPerSecond - limit * index / kSlicesPerSecond);
}

void cpCQoS::Tick() {
  std::lock_guard guard(*lock_);
  ++sliceCount_;
  lastSlice_ = sys::now();
  sendBudget_ = SliceShare(sendLimit_);
  receiveBudget_ = SliceShare(receiveLimit_);
  // Grants restart before any context runs, so contexts draw on the new slice; what the last one
  // left unused is not carried over.
  sendGranted_ = 0;
  receiveGranted_ = 0;
  const bool newSecond = sliceCount_ % kSlicesPerSecond == 0;
  for (int32_t slot = 0; slot < kSocketSlotCount; ++slot) {
    tvSmartPtr<cpCQoSContext> context = slots_[slot];
    if (!context) continue;
    if (newSecond) context->OnSecondTick();
    context->OnSliceTick();
  }
  if (newSecond) ++tickCount_;
}

int64_t cpCQoS::MillisecondsSinceSlice() const {
  const sys::CalendarTime now = sys::now();
  // The millisecond part may be negative: from 5 s 900 ms to 6 s 100 ms gives 1000 - 800 = 200.
  return (now.seconds - lastSlice_.seconds) * 1000 + (now.milliseconds - lastSlice_.milliseconds);
}

uint32_t cpCQoS::SliceShareLeft(uint32_t limit) const {
  // Clamping covers a clock set back, which gives the full share, and a late tick, which gives 0.
  const int64_t since = std::clamp<int64_t>(MillisecondsSinceSlice(), 0, kSlicePeriodMs);
  return static_cast<uint32_t>(static_cast<uint64_t>(SliceShare(limit)) * static_cast<uint64_t>(kSlicePeriodMs - since) /
                               kSlicePeriodMs);
}

// May grant less than asked, even 0: with a budget of 100 and 80 already granted, a request for 50
// gets 20.
uint32_t cpCQoS::AcquireReceive(uint32_t n) {
  const uint32_t left = receiveBudget_ > receiveGranted_ ? receiveBudget_ - receiveGranted_ : 0;
  const uint32_t granted = std::min(n, left);
  receiveGranted_ += granted;
  return granted;
}

uint32_t cpCQoS::AcquireSend(uint32_t n) {
  const uint32_t left = sendBudget_ > sendGranted_ ? sendBudget_ - sendGranted_ : 0;
  const uint32_t granted = std::min(n, left);
  sendGranted_ += granted;
  return granted;
}

// Capped at what is granted, because a tick may have reset the count since the bytes were acquired
// and the unsigned value would wrap.
void cpCQoS::ReturnReceive(uint32_t n) { receiveGranted_ -= std::min(n, receiveGranted_); }

void cpCQoS::ReturnSend(uint32_t n) { sendGranted_ -= std::min(n, sendGranted_); }
