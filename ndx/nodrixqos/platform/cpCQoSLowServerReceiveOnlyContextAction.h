// Receiving metered against the process-wide budget, sending unlimited (type 3).
#pragma once

#include "ndx/nodrixqos/platform/cpCQoSLowServerContextAction.h"

class cpCQoSLowServerReceiveOnlyContextAction : public cpCQoSLowServerContextAction {
 public:
  int32_t Type() const override { return kQoSActionLowServerReceiveOnly; }
  uint32_t AcquireSend(uint32_t n) override { return n; }
  void ReturnSend(uint32_t) override {}
};
