// The engine's log in its folder: what it shared and with whom, for a player or
// a support desk to read. One line per event, local time first; the file is
// started again (the old one kept beside it) once it passes a few MiB.
#pragma once

#include <cstdint>
#include <string>

namespace localengine {

class EngineLog {
 public:
  static constexpr const char* kFileName = "qdx-engine.log";
  static constexpr int64_t kMaxBytes = 4 << 20;

  // An empty folder: lines go nowhere.
  explicit EngineLog(std::string folder);

  void Write(const std::string& line);

 private:
  std::string path_;
};

}  // namespace localengine
