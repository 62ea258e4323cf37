// Where the library's host events go: the host window, which receives
// LIB_EVENT_MESSAGE with the event code and a parameter, and then the callback.
//
// A small value. The job manager keeps the one the host registered and hands every
// job a copy, so a callback that deletes a job cannot pull the target away from
// under a later event of that job. Once the flag given as detached is set, nothing
// is raised any more: the host has gone and its window and callback may no longer
// be used. Raise runs on the thread that raises the event (the callback at once,
// the posted message later on the window's thread).
#pragma once

#include <atomic>
#include <cstdint>

#include "downloadlib/base/DownloadLibTypes.h"

namespace sys {
class HostWindow;
}

class HostEvents {
 public:
  HostEvents() = default;
  // Null window or callback: that path is left out. detached is not owned.
  HostEvents(sys::HostWindow* window, LibEventCallback callback, void* userValue,
             const std::atomic<bool>* detached = nullptr)
      : window_(window), callback_(callback), userValue_(userValue), detached_(detached) {}

  // Posts the event to the window, then calls the callback.
  void Raise(int event, intptr_t param) const;
  bool HasWindow() const { return window_ != nullptr; }

 private:
  sys::HostWindow* window_ = nullptr;
  LibEventCallback callback_ = nullptr;
  void* userValue_ = nullptr;
  const std::atomic<bool>* detached_ = nullptr;
};
