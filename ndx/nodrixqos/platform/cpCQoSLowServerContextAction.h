// The I/O action metered against the socket manager's process-wide per-second
// limits, slice by slice, in both directions (type 2).
#pragma once

#include "ndx/nodrixqos/platform/cpCQoSLowContextAction.h"

class cpCQoSLowServerContextAction : public cpCQoSLowContextAction {
 public:
  int32_t Type() const override { return kQoSActionLowServer; }
  uint32_t AcquireReceive(uint32_t n) override;
  uint32_t AcquireSend(uint32_t n) override;
  void ReturnReceive(uint32_t n) override;
  void ReturnSend(uint32_t n) override;
};
