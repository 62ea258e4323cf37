#include "ndx/nodrixqos/platform/cpTickSource.h"

#include <atomic>
#include <mutex>

#include "sys/MessageLoop.h"

namespace {

std::atomic<int32_t> g_liveTickSources{0};

}  // namespace

tvStatus cpCreateTickSource(uint32_t periodMs, cpTickSource::Callback callback, void* userData,
                            const tvSmartPtr<cpCMutex>& lock, cpTickSource** out) {
  *out = nullptr;
  auto source = std::make_unique<cpTickSource>();
  source->loop = sys::MessageLoop::current();
  source->callback = callback;
  source->userData = userData;
  source->lock = lock;
  cpTickSource* raw = source.get();
  source->timerId = source->loop->setTimer(periodMs, [raw] {
    // The loop only calls this while the timer exists, and the timer is killed
    // before the record is freed.
    std::lock_guard guard(*raw->lock);
    if (raw->callback) raw->callback(raw->userData);
  });
  if (source->timerId == 0) return ST_CP_FAIL;
  g_liveTickSources.fetch_add(1);
  *out = source.release();
  return ST_CP_OK;
}

void cpDestroyTickSource(cpTickSource* source) {
  if (!source) return;
  g_liveTickSources.fetch_sub(1);
  {
    // Under the lock: a tick running on the worker finishes before the record goes,
    // and no new one starts afterwards because the timer is gone.
    std::lock_guard guard(*source->lock);
    source->callback = nullptr;
    source->loop->killTimer(source->timerId);
  }
  delete source;
}

int32_t cpLiveTickSources() { return g_liveTickSources.load(); }
