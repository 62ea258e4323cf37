#include "app/CQtHostWindow.h"

#include <QCoreApplication>

#include "app/CHostMessageEvent.h"

QEvent::Type CHostMessageEvent::EventType() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

void CQtHostWindow::post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // postEvent is safe from any thread and never blocks; the queue owns the event.
  QCoreApplication::postEvent(target_, new CHostMessageEvent(message, wParam, lParam));
}
