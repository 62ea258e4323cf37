// The dialog as the library's host window: every posted message becomes a
// CHostMessageEvent queued for a Qt object, which handles it on its own thread.
//
// post() may run on any thread (the library's worker posts from there). The target
// is not owned; its owner keeps it alive until nobody posts any more (the dialog
// finalises the library before it dies). Events still queued for a target that is
// destroyed are dropped by Qt.
#pragma once

#include "sys/HostWindow.h"

class QObject;

class CQtHostWindow final : public sys::HostWindow {
 public:
  explicit CQtHostWindow(QObject* target) : target_(target) {}

  void post(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

 private:
  QObject* target_;
};
