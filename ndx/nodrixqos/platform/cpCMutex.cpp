/*
 * Wraps a standard recursive mutex, so each Lock needs its own Unlock.
 */
#include "ndx/nodrixqos/platform/cpCMutex.h"

tvStatus cpCMutex::SetValue(int32_t value) {
  value_ = value;
  return ST_CP_OK;
}

tvStatus cpCMutex::Lock() {
  mutex_.lock();
  return ST_CP_OK;
}

tvStatus cpCMutex::Unlock() {
  mutex_.unlock();
  return ST_CP_OK;
}
