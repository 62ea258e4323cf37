/*
 * Turns window messages into calls on the manager, made while holding the library lock. Socket
 * events are first reduced to the library's own codes, and those without a code end here. Shutdown
 * closes this path by marking the window dead.
 */
#include "ndx/nodrixqos/platform/cpSocketWindow.h"

#include <mutex>

#include "ndx/nodrixqos/platform/cpCQoS.h"
#include "ndx/nodrixqos/platform/cpSocketRecord.h"
#include "sys/Socket.h"

cpSocketWindow::cpSocketWindow(cpCQoS* manager, const tvSmartPtr<cpCMutex>& lock) : manager_(manager), lock_(lock) {
  alive_.fetch_add(1);
}

cpSocketWindow::~cpSocketWindow() { Shutdown(); }

void cpSocketWindow::Shutdown() {
  // The exchange lets only the first call through, so the destructor may follow an explicit
  // Shutdown().
  if (alive_.exchange(0) == 0) return;
  lock_.reset();
}

int32_t cpSocketWindow::EventCode(uint32_t event, int error) {
  switch (event) {
    case sys::FD_READ:
      return kSocketEventReadable;
    case sys::FD_WRITE:
      return kSocketEventWritable;
    case sys::FD_ACCEPT:
      return kSocketEventAccept;
    case sys::FD_CLOSE:
      return kSocketEventClosed;
    case sys::FD_CONNECT:
      if (error == 0) return kSocketEventConnected;
      if (error == sys::kWsaConnRefused) return kSocketEventRefused;
      if (error == sys::kWsaHostUnreach) return kSocketEventUnreachable;
      // Other connect failures are left to the connection's connect timer.
      return 0;
    default:
      return 0;
  }
}

intptr_t cpSocketWindow::procedure(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // After shutdown the lock reference is gone and the manager may be going: a dead
  // window touches nothing.
  if (!IsAlive()) return 0;
  // The local copy keeps the mutex alive if a manager call leads to Shutdown(), which resets
  // lock_. It is declared before the guard, so it is released after the unlock.
  tvSmartPtr<cpCMutex> lock = lock_;
  if (!lock) return 0;
  std::lock_guard guard(*lock);

  if (message == WM_SOCKET_DEFERRED) {
    manager_->OnDeferred(static_cast<int32_t>(static_cast<intptr_t>(wParam)),
                         reinterpret_cast<cpSocketRecord*>(lParam));
    return 0;
  }
  // WM_SOCKET_EVENT_BASE + 5 means slot 5, and + 64 is already out of range. WM_SOCKET_DEFERRED
  // lies one below the base, so the two cannot collide.
  if (message >= WM_SOCKET_EVENT_BASE && message < WM_SOCKET_EVENT_BASE + kSocketSlotCount) {
    const auto socket = static_cast<sys::SocketHandle>(static_cast<intptr_t>(wParam));
    if (socket == sys::kInvalidSocket) return 0;
    const int32_t code = EventCode(sys::selectEvent(lParam), sys::selectError(lParam));
    if (code != 0) manager_->OnSocketEvent(static_cast<int32_t>(message - WM_SOCKET_EVENT_BASE), code, socket);
    return 0;
  }
  return 0;
}
