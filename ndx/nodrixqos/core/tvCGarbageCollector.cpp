#include "ndx/nodrixqos/core/tvCGarbageCollector.h"

#include <atomic>
#include <utility>

#include "sys/Clock.h"

namespace {

std::atomic<tvCGarbageCollector*> g_collector{nullptr};

// Calendar seconds of the replaceable clock.
uint32_t calendarSeconds() { return static_cast<uint32_t>(sys::now().seconds); }

}  // namespace

tvCGarbageCollector* tvCGarbageCollector::Instance() {
  if (tvCGarbageCollector* existing = g_collector.load()) return existing;
  auto* collector = new tvCGarbageCollector();
  g_collector.store(collector);
  return collector;
}

tvCGarbageCollector* tvCGarbageCollector::Existing() { return g_collector.load(); }

void tvCGarbageCollector::DestroyInstance() { delete g_collector.exchange(nullptr); }

tvCGarbageCollector::tvCGarbageCollector() { Start(); }

tvCGarbageCollector::~tvCGarbageCollector() {
  Shutdown();
  if (g_collector.load() == this) g_collector.store(nullptr);
}

void tvCGarbageCollector::Start() {
  if (timer_.CreateInstance(CID_cpCTimer)) {
    timer_->Start(kSweepPeriodMs, &tvCGarbageCollector::OnSweep, this, kTimerTag, tvSmartPtr<>());
  }
}

void tvCGarbageCollector::Shutdown() {
  if (timer_) {
    timer_->Stop();
    timer_.reset();
  }
  // A release may run destructors that defer more objects; take entries off the
  // list before releasing them.
  while (!pending_.empty()) {
    tvSmartPtr<> object = std::move(pending_.front().object);
    pending_.pop_front();
    object.reset();
  }
}

void tvCGarbageCollector::Defer(tvSmartPtr<> object) {
  if (!object) return;
  pending_.push_back({std::move(object), calendarSeconds() + kDelaySeconds});
}

void tvCGarbageCollector::OnSweep(void* self) { static_cast<tvCGarbageCollector*>(self)->Sweep(); }

void tvCGarbageCollector::Sweep() {
  const uint32_t now = calendarSeconds();
  // Entries are appended in time order, so the first one not yet due ends the sweep.
  while (!pending_.empty() && now > pending_.front().dueSeconds) {
    tvSmartPtr<> object = std::move(pending_.front().object);
    pending_.pop_front();
    object.reset();
  }
}

void Defer(tvSmartPtr<> object) { tvCGarbageCollector::Instance()->Defer(std::move(object)); }
