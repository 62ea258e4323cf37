#include "cli/QdxdlProgress.h"

#include <cstring>

#include "app/common/DisplayFormat.h"

std::string FormatProgressLine(const JobProgressInfo& info, int listedFiles) {
  const std::string name(info.fileName, strnlen(info.fileName, sizeof info.fileName));
  std::string line = name + " [" + std::to_string(info.fileIndex + 1) + "/" + std::to_string(listedFiles) + "]";
  line += "  " + FormatByteSize(static_cast<double>(info.done)) + " / " +
          FormatByteSize(static_cast<double>(info.total));
  line += "  elapsed " + FormatDuration(info.elapsed);
  // Before the first full second the speed is 0 and the estimate means nothing.
  line += "  left " + (info.speed > 0 ? FormatDuration(info.remaining) : std::string("--:--:--"));
  line += "  " + FormatByteRate(info.speed);
  return line;
}

std::string FitToColumns(const std::string& line, int columns) {
  if (columns <= 0) return line;
  int counted = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    // Continuation bytes belong to the character before them.
    if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
    if (counted == columns) return line.substr(0, i);
    ++counted;
  }
  return line;
}
