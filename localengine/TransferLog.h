// The engine log's transfer lines ("job N finished: X bytes from peers, Y bytes
// from servers, Z bytes to peers"), each written once the connections' counters
// have settled. The engine's thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "localengine/EngineInterface.h"
#include "localengine/EngineLog.h"
#include "localengine/TransferCounters.h"

namespace localengine {

// Adds one file's counters to a job's totals.
void addTransfers(JobTransfer& total, const TransferCounters& counters);

class TransferLog {
 public:
  // Connections' counters are up to date this long after an event.
  static constexpr int64_t kCountersSettleMs = 2500;

  explicit TransferLog(EngineLog& log) : log_(log) {}

  // A line "job <jobId> <what>: ..." over the counters, due once they settled.
  void Add(int64_t nowMs, uint32_t jobId, const char* what, std::vector<std::shared_ptr<TransferCounters>> counters);
  // Writes the lines that are due; all: every line, due or not.
  void WriteDue(int64_t nowMs, bool all);

 private:
  struct Pending {
    int64_t dueMs = 0;
    std::string text;
    std::vector<std::shared_ptr<TransferCounters>> counters;
  };
  EngineLog& log_;
  std::vector<Pending> pending_;
};

}  // namespace localengine
