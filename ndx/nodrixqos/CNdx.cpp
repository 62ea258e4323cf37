#include "ndx/nodrixqos/CNdx.h"

#include "ndx/nodrixqos/core/tvCGarbageCollector.h"
#include "ndx/nodrixqos/platform/cpCQoS.h"
#include "ndx/nodrixqos/platform/cpCTimerManager.h"
#include "ndx/nodrixqos/platform/cpSocketRecord.h"

CNdx::CNdx(const tvSmartPtr<cpCMutex>& lock) : lock_(lock) {
  cpSocketStartup();
  cpCTimerManager::Create(lock_);
  cpCQoS::Create(lock_);
  tvCGarbageCollector::Instance();
}

CNdx::~CNdx() {
  tvCGarbageCollector::DestroyInstance();
  cpCQoS::Destroy();
  cpCTimerManager::Destroy();
}

void CNdx::Stop() {
  // Connections still open are closed while the layers above them can still be
  // told, instead of having their sockets pulled away by the destructor.
  if (cpCQoS* manager = cpCQoS::Instance()) manager->CloseAll();
  cpSocketCleanup();
}
