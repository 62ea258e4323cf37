/*
 * Delivers one event by message and callback, testing the detach flag once beforehand.
 */
#include "downloadlib/HostEvents.h"

#include "sys/HostWindow.h"

void HostEvents::Raise(int event, intptr_t param) const {
  if (detached_ && detached_->load()) return;
  if (window_) window_->post(LIB_EVENT_MESSAGE, static_cast<uintptr_t>(event), param);
  if (callback_) callback_(event, param, userValue_);
}
