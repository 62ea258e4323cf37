#include "ndx/nodrixqos/platform/cpCTimerManager.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "ndx/nodrixqos/platform/cpCTimer.h"

namespace {

std::atomic<cpCTimerManager*> g_timerManager{nullptr};

}  // namespace

cpCTimerManager* cpCTimerManager::Create(const tvSmartPtr<cpCMutex>& lock, bool startTick) {
  if (cpCTimerManager* existing = g_timerManager.load()) return existing;
  auto* manager = new cpCTimerManager(lock);
  if (startTick) manager->StartTick();
  g_timerManager.store(manager);
  return manager;
}

void cpCTimerManager::Destroy() { delete g_timerManager.exchange(nullptr); }

cpCTimerManager* cpCTimerManager::Instance() { return g_timerManager.load(); }

cpCTimerManager::cpCTimerManager(const tvSmartPtr<cpCMutex>& lock) : lock_(lock) {}

cpCTimerManager::~cpCTimerManager() {
  {
    std::lock_guard guard(*lock_);
    entries_.clear();
  }
  cpDestroyTickSource(tickSource_);
  tickSource_ = nullptr;
  if (g_timerManager.load() == this) g_timerManager.store(nullptr);
}

bool cpCTimerManager::StartTick() {
  if (tickSource_) return true;
  return cpCreateTickSource(kTickPeriodMs, &cpCTimerManager::OnTick, this, lock_, &tickSource_) >= 0;
}

void cpCTimerManager::OnTick(void* self) { static_cast<cpCTimerManager*>(self)->Tick(); }

void cpCTimerManager::Add(cpCTimer* timer, uint32_t tag) {
  std::lock_guard guard(*lock_);
  entries_.push_back({timer, tag});
}

void cpCTimerManager::Remove(cpCTimer* timer) {
  std::lock_guard guard(*lock_);
  auto it = std::find_if(entries_.begin(), entries_.end(), [timer](const Entry& e) { return e.timer == timer; });
  if (it != entries_.end()) entries_.erase(it);
}

void cpCTimerManager::Tick() {
  ++tickCounter_;
  if (entries_.empty()) return;

  std::vector<tvSmartPtr<cpCTimer>> snapshot;
  cpTimeValue now;
  {
    std::lock_guard guard(*lock_);
    now = cpGetTimeValue();
    // A big gap either way means the wall clock was changed: restart every schedule
    // from now instead of firing a burst of missed periods or stalling for hours.
    const bool clockJump = !lastTick_.IsZero() && std::abs(cpDiffMs(lastTick_, now)) > kClockJumpMs;
    lastTick_ = now;
    snapshot.reserve(entries_.size());
    for (const Entry& e : entries_) {
      snapshot.emplace_back(e.timer);
      if (clockJump) e.timer->Reschedule(true);
    }
  }
  // The snapshot's references keep each timer alive through its own callback; a
  // timer stopped by an earlier callback has no callback left and does not fire.
  for (const tvSmartPtr<cpCTimer>& timer : snapshot) {
    if (timer->IsRunning() && timer->IsDue(now)) timer->Fire();
  }
}
