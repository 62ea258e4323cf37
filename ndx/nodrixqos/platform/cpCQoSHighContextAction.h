// The unmetered I/O action (type 1): moves bytes as fast as the socket takes and
// gives them, in chunks of the base class's sizes. Never blocked.
#pragma once

#include "ndx/nodrixqos/platform/cpCQoSContextAction.h"

class cpCQoSHighContextAction : public cpCQoSContextAction {
 public:
  int32_t Type() const override { return kQoSActionHigh; }
  // Reads until the socket is drained or the step has read kReceiveStepBytes.
  int32_t ReceiveStep() override;
  // Writes until the buffer is sent; when the socket would block, re-arms it so
  // FD_WRITE comes back once there is room.
  bool SendStep(uint32_t* sent) override;
  bool TakeSendBlocked() override { return false; }
  bool TakeReceiveBlocked() override { return false; }
};
