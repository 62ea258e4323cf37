// Receiving metered against the connection's own limit, sending unlimited
// (type 6): the direct download route's speed cap.
#pragma once

#include "ndx/nodrixqos/platform/cpCQoSOwnContextAction.h"

class cpCQoSOwnReceiveOnlyContextAction : public cpCQoSOwnContextAction {
 public:
  int32_t Type() const override { return kQoSActionOwnReceiveOnly; }
  uint32_t AcquireSend(uint32_t n) override { return n; }
  void ReturnSend(uint32_t) override {}
};
