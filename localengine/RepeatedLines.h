// Log lines of events that repeat (a piece failing again and again, a web seed
// erring on every request): the first of a kind is written at once, the
// repeats within an interval are counted and written as one line with their
// count, "<line> (N times)".
//
// A pure unit: lines are returned, not written, and every call takes the time
// (milliseconds of a monotonic clock). The engine's thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace localengine {

class RepeatedLines {
 public:
  static constexpr int64_t kIntervalMs = 10000;

  // An event's line: the line to write now, or empty when it is counted.
  std::string Add(int64_t nowMs, const std::string& line);
  // The counted lines whose interval ended; with all, every counted line.
  std::vector<std::string> Due(int64_t nowMs, bool all = false);

 private:
  struct Kind {
    int64_t sinceMs = 0;  // the start of its interval
    int64_t count = 0;    // repeats within it not written yet
  };
  std::map<std::string, Kind> kinds_;
};

}  // namespace localengine
