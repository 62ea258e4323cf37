// A window message carried as a Qt event: the form in which library events (message
// 11024) and the dialog's own posted messages (11025, 1025, the quit request) reach
// the dialog's thread, in the order they were posted.
//
// Created on any thread, handed to Qt's event queue, which owns and deletes it.
#pragma once

#include <QEvent>

#include <cstdint>

class CHostMessageEvent : public QEvent {
 public:
  // The event type all host messages share, registered with Qt on first use.
  static QEvent::Type EventType();

  CHostMessageEvent(uint32_t message, uintptr_t wParam, intptr_t lParam)
      : QEvent(EventType()), message_(message), wParam_(wParam), lParam_(lParam) {}

  uint32_t Message() const { return message_; }
  uintptr_t WParam() const { return wParam_; }
  intptr_t LParam() const { return lParam_; }

 private:
  uint32_t message_;
  uintptr_t wParam_;
  intptr_t lParam_;
};
