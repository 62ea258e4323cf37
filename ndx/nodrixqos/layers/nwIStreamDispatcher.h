// The interface of a stream dispatcher (class id CID_nwCStreamDispatcher), the
// part a connection without layers uses: it creates one by class id, registers
// framed handlers and hands it the bytes received. The layers' nwCStreamDispatcher
// implements it; slots follow those of tvIUnknown (0–3).
#pragma once

#include <cstdint>

#include "ndx/nodrixqos/core/tvIUnknown.h"

// (body, body length, user data): one complete frame.
using nwFramedHandler = void (*)(const uint8_t* body, uint32_t length, void* userData);
// (data, length, user data) → bytes consumed, or a negative error.
using nwRawHandler = int32_t (*)(const uint8_t* data, int32_t length, void* userData);

class nwIStreamDispatcher : public tvIUnknown {
 public:
  // slot 4: appends a framed handler for (channel, command); ST_NW_OK.
  virtual tvStatus RegisterFramed(uint16_t channel, uint32_t command, nwFramedHandler handler, void* userData) = 0;
  // slot 5: runs the dispatch loop over the bytes; *consumed gets its result
  // (bytes consumed, or negative for an error); ST_NW_OK.
  virtual tvStatus Dispatch(const uint8_t* data, int32_t length, int32_t* consumed) = 0;
};
