/*
 * Keeps one entry per distinct line text. Add makes it, and only Due removes it, so a line is
 * written at once again only if Due is called after a quiet interval.
 */
#include "localengine/RepeatedLines.h"

namespace localengine {

std::string RepeatedLines::Add(int64_t nowMs, const std::string& line) {
  auto [it, added] = kinds_.try_emplace(line, Kind{nowMs, 0});
  if (added) return line;
  ++it->second.count;
  return {};
}

std::vector<std::string> RepeatedLines::Due(int64_t nowMs, bool all) {
  std::vector<std::string> lines;
  for (auto it = kinds_.begin(); it != kinds_.end();) {
    Kind& kind = it->second;
    if (!all && nowMs - kind.sinceMs < kIntervalMs) {
      ++it;
      continue;
    }
    if (kind.count == 0) {
      // A quiet interval: the next one is written at once again.
      it = kinds_.erase(it);
      continue;
    }
    lines.push_back(it->first + " (" + std::to_string(kind.count) + " times)");
    // The entry stays with a count of 0, so repeats in the interval starting now are still only
    // counted.
    kind = Kind{nowMs, 0};
    ++it;
  }
  return lines;
}

}  // namespace localengine
