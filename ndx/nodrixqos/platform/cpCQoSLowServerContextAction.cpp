#include "ndx/nodrixqos/platform/cpCQoSLowServerContextAction.h"

#include "ndx/nodrixqos/platform/cpCQoS.h"

// Without a socket manager there is no budget to draw from, and no socket either.

uint32_t cpCQoSLowServerContextAction::AcquireReceive(uint32_t n) {
  cpCQoS* manager = cpCQoS::Instance();
  return manager ? manager->AcquireReceive(n) : 0;
}

uint32_t cpCQoSLowServerContextAction::AcquireSend(uint32_t n) {
  cpCQoS* manager = cpCQoS::Instance();
  return manager ? manager->AcquireSend(n) : 0;
}

void cpCQoSLowServerContextAction::ReturnReceive(uint32_t n) {
  if (cpCQoS* manager = cpCQoS::Instance()) manager->ReturnReceive(n);
}

void cpCQoSLowServerContextAction::ReturnSend(uint32_t n) {
  if (cpCQoS* manager = cpCQoS::Instance()) manager->ReturnSend(n);
}
