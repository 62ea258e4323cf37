// The periodic tick that drives the timer manager: a thread timer on the worker's
// message loop whose callback runs under the library lock.
#pragma once

#include <cstdint>
#include <memory>

#include "ndx/nodrixqos/core/tvSmartPtr.h"
#include "ndx/nodrixqos/platform/cpCMutex.h"

namespace sys {
class MessageLoop;
}

struct cpTickSource {
  using Callback = void (*)(void* userData);

  std::shared_ptr<sys::MessageLoop> loop;
  uint32_t timerId = 0;
  Callback callback = nullptr;
  void* userData = nullptr;
  tvSmartPtr<cpCMutex> lock;
};

// Starts a tick of periodMs on the calling thread's message loop. Each tick takes
// the lock, calls callback(userData) and leaves the lock. ST_CP_FAIL (and *out
// null) when the thread timer cannot be made.
tvStatus cpCreateTickSource(uint32_t periodMs, cpTickSource::Callback callback, void* userData,
                            const tvSmartPtr<cpCMutex>& lock, cpTickSource** out);
// Stops the tick and frees the record. Any thread, also after the loop has ended;
// a tick already under way finishes first when called from another thread.
void cpDestroyTickSource(cpTickSource* source);
// Number of tick sources alive in the process.
int32_t cpLiveTickSources();
