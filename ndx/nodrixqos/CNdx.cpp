#include "ndx/nodrixqos/CNdx.h"

#include "ndx/nodrixqos/core/tvCGarbageCollector.h"
#include "ndx/nodrixqos/platform/cpCTimerManager.h"

CNdx::CNdx(const tvSmartPtr<cpCMutex>& lock) : lock_(lock) {
  cpCTimerManager::Create(lock_);
  tvCGarbageCollector::Instance();
}

CNdx::~CNdx() {
  tvCGarbageCollector::DestroyInstance();
  cpCTimerManager::Destroy();
}

void CNdx::Stop() {}
