// The host application's window as the library sees it: something that messages
// can be posted to from any thread. The application implements it by posting an
// event to its dialog; tests implement it with a queue.
#pragma once

#include <cstdint>

namespace sys {

class HostWindow {
 public:
  virtual ~HostWindow() = default;
  // Queues a message for the window's own thread. Any thread; must not block.
  virtual void post(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
};

}  // namespace sys
