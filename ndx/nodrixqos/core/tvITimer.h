// The interface of a periodic timer (class id CID_cpCTimer), so that core objects
// can run periodic work without knowing the platform's timer.
//
// The platform's cpCTimer implements it; the deferred-release collector creates
// its sweep timer by class id and drives it through these slots. Slots follow
// those of tvIUnknown (0–3).
#pragma once

#include <cstdint>

#include "ndx/nodrixqos/core/tvIUnknown.h"
#include "ndx/nodrixqos/core/tvSmartPtr.h"

class tvITimer : public tvIUnknown {
 public:
  using Callback = void (*)(void* userData);

  // slot 4: stores the settings, schedules from now and starts firing every
  // periodMs. The holder reference (may be empty) is kept until the timer is
  // destroyed.
  virtual tvStatus Start(uint32_t periodMs, Callback callback, void* userData, uint32_t tag,
                         const tvSmartPtr<>& holder) = 0;
  // slot 5: the timer does not fire again until started.
  virtual tvStatus Stop() = 0;
  // slot 6: schedules from now.
  virtual tvStatus Restart() = 0;
};
