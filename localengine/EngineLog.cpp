/*
 * Appends each log line with its local time, opening and closing the file per call so that no
 * handle is held when a later call renames it. The size is checked before the append, so the last
 * line may pass the bound.
 */
#include "localengine/EngineLog.h"

#include <cstdio>
#include <fstream>

#include "sys/Clock.h"
#include "sys/File.h"
#include "sys/Paths.h"

namespace localengine {

EngineLog::EngineLog(std::string folder)
    : path_(folder.empty() ? std::string() : sys::joinPath(folder, kFileName)) {}

void EngineLog::Write(const std::string& line) {
  if (path_.empty()) return;
  if (sys::fileSize(path_) > kMaxBytes) sys::renameFile(path_, path_ + ".old");
  const sys::LocalTime t = sys::toLocalTime(sys::now().seconds);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d ", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  std::ofstream out(path_, std::ios::app | std::ios::binary);
  out << stamp << line << '\n';
}

}  // namespace localengine
