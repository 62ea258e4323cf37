// Sending metered against the process-wide budget, receiving unlimited (type 4).
#pragma once

#include "ndx/nodrixqos/platform/cpCQoSLowServerContextAction.h"

class cpCQoSLowServerSendOnlyContextAction : public cpCQoSLowServerContextAction {
 public:
  int32_t Type() const override { return kQoSActionLowServerSendOnly; }
  uint32_t AcquireReceive(uint32_t n) override { return n; }
  void ReturnReceive(uint32_t) override {}
};
