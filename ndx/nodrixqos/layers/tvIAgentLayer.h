// The public interface of the agent layer (nwCAgentLayer): sends batches of
// fixed-size report records to the agent relay server and hands its one-byte
// answers to a listener. CreateInstance (CID_nwCAgentLayer) hands it out.
// Worker thread, under the library lock.
#pragma once

#include <cstdint>

#include "ndx/nodrixqos/core/tvIUnknown.h"

class nwIAgentListener;

// Size of one report record; the layer frames records without reading them.
inline constexpr uint32_t kAgentRecordSize = 298;

// count consecutive records of kAgentRecordSize bytes each, owned by the caller.
struct nwAgentRecordBatch {
  int32_t count = 0;
  const uint8_t* records = nullptr;
};

class tvIAgentLayer : public tvIUnknown {
 public:
  // slot 4: stores the listener (not owned; null detaches) and its cookie.
  virtual tvStatus SetListener(nwIAgentListener* listener, uint32_t cookie) = 0;
  // slot 5: sends the batch as one frame (command 154, channel 768): the record
  // count (32-bit little-endian) and the records. Before the connection is up
  // the frame waits in the connection's send queue. ST_NW_FAIL for a null batch,
  // a negative count, missing records or a batch too large for one frame.
  virtual tvStatus SendRecords(const nwAgentRecordBatch* batch) = 0;
};
