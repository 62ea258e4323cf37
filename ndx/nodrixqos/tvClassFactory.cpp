#include "ndx/nodrixqos/core/tvClassFactory.h"

#include "ndx/nodrixqos/platform/cpCMutex.h"
#include "ndx/nodrixqos/platform/cpCTimer.h"

tvIUnknown* tvCreateObject(int32_t classId) {
  switch (classId) {
    case CID_cpCTimer:
      return new cpCTimer();
    case CID_cpCMutex:
      return new cpCMutex();
    default:
      return nullptr;
  }
}
