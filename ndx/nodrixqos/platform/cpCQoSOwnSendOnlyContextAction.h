// Sending metered against the connection's own limit, receiving unlimited (type 7).
#pragma once

#include "ndx/nodrixqos/platform/cpCQoSOwnContextAction.h"

class cpCQoSOwnSendOnlyContextAction : public cpCQoSOwnContextAction {
 public:
  int32_t Type() const override { return kQoSActionOwnSendOnly; }
  uint32_t AcquireReceive(uint32_t n) override { return n; }
  void ReturnReceive(uint32_t) override {}
};
