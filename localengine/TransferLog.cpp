#include "localengine/TransferLog.h"

namespace localengine {

void addTransfers(JobTransfer& total, const TransferCounters& c) {
  total.fromPeers += c.fromPeers;
  total.fromServers += c.fromServers;
  total.toPeers += c.toPeers;
}

void TransferLog::Add(int64_t nowMs, uint32_t jobId, const char* what,
                      std::vector<std::shared_ptr<TransferCounters>> counters) {
  // Connections add to the counters about once a second and when they end:
  // the line is written once the last of them has.
  pending_.push_back(
      Pending{nowMs + kCountersSettleMs, "job " + std::to_string(jobId) + " " + what + ": ", std::move(counters)});
}

void TransferLog::WriteDue(int64_t nowMs, bool all) {
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (!all && it->dueMs > nowMs) {
      ++it;
      continue;
    }
    JobTransfer t;
    for (const auto& c : it->counters) addTransfers(t, *c);
    log_.Write(it->text + std::to_string(t.fromPeers) + " bytes from peers, " + std::to_string(t.fromServers) +
               " bytes from servers, " + std::to_string(t.toPeers) + " bytes to peers");
    it = pending_.erase(it);
  }
}

}  // namespace localengine
