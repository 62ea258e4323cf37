// The hidden socket window: the message target that receives every socket
// readiness message and every deferred connection event of the library.
//
// The socket manager (cpCQoS) owns the one window and creates it on the worker
// thread, whose message loop then calls procedure(). A registered socket's
// readiness arrives as WM_SOCKET_EVENT_BASE + slot, so dispatch is a table index;
// a connection's own deferred events arrive as WM_SOCKET_DEFERRED. The procedure
// takes the library lock around everything it does.
#pragma once

#include <atomic>
#include <cstdint>

#include "ndx/nodrixqos/core/tvSmartPtr.h"
#include "ndx/nodrixqos/platform/cpCMutex.h"
#include "sys/MessageLoop.h"

class cpCQoS;

// wParam = slot, lParam = the socket record: a connection's deferred event.
inline constexpr uint32_t WM_SOCKET_DEFERRED = sys::kWmUser + 9;
// + slot; wParam = socket handle, lParam = readiness event and error.
inline constexpr uint32_t WM_SOCKET_EVENT_BASE = sys::kWmUser + 10;
// Number of slots, and so of sockets that can be registered at once.
inline constexpr int32_t kSocketSlotCount = 64;

// Socket event codes handed from the window to a connection context.
inline constexpr int32_t kSocketEventReadable = 2;
inline constexpr int32_t kSocketEventWritable = 3;
inline constexpr int32_t kSocketEventConnected = 4;
inline constexpr int32_t kSocketEventAccept = 6;
inline constexpr int32_t kSocketEventClosed = 7;
inline constexpr int32_t kSocketEventRefused = 8;
inline constexpr int32_t kSocketEventUnreachable = 9;

class cpSocketWindow : public sys::MessageTarget {
 public:
  // The window's name, kept for diagnostics.
  static constexpr const char* kWindowName = "CAsyncSocket MeshloadSDK Window";

  // Attaches to the calling thread's loop (the worker thread) and keeps a
  // reference to the library lock for the procedure. The window is alive at once.
  cpSocketWindow(cpCQoS* manager, const tvSmartPtr<cpCMutex>& lock);
  ~cpSocketWindow() override;

  // Marks the window dead and drops the lock reference; later messages are
  // ignored. Worker thread, or any thread once the worker's loop has ended.
  void Shutdown();
  bool IsAlive() const { return alive_.load() > 0; }

  // The window procedure. Loop thread.
  intptr_t procedure(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

  // The socket event code for a readiness message's event and error, or 0 when
  // it produces none (FD_OOB, a connect that failed for another reason).
  static int32_t EventCode(uint32_t event, int error);

 private:
  cpCQoS* manager_;
  tvSmartPtr<cpCMutex> lock_;
  std::atomic<int32_t> alive_{0};
};
