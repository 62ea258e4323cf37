#include "downloadlib/base/ServiceLog.h"

#include <cstdarg>
#include <cstdio>
#include <memory>

#include "downloadlib/engine/paths/CGetPath_V32.h"
#include "sys/Clock.h"
#include "sys/File.h"
#include "sys/Paths.h"

namespace servicelog {
namespace {

constexpr size_t kStackMessage = 512;

// Fixed English names: the log's time text must not follow the host's locale.
constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

const std::string& LogPath() {
  static const std::string path = EngineFolderPath() + "config/service.log";
  return path;
}

std::string LinePrefix(int64_t seconds) {
  const sys::LocalTime t = sys::toLocalTime(seconds);
  char text[64];
  std::snprintf(text, sizeof text, "[%s %s %2d %02d:%02d:%02d %d] ", kWeekdays[t.weekday % 7],
                kMonths[(t.month + 11) % 12], t.day, t.hour, t.minute, t.second, t.year);
  return text;
}

void WriteLine(std::string_view message) {
  // Append mode puts every write at the current end, and the line goes out in
  // one write, so a line written by the other thread at the same moment is never
  // overwritten or interleaved. A link or someone else's file under the log's
  // name gets no line.
  sys::File file;
  if (file.open(LogPath(), sys::File::Mode::AppendOwn) != sys::FileError::Ok) return;
  std::string line = LinePrefix(sys::now().seconds);
  line.append(message);
  line.append("\r\n");
  file.write(line.data(), line.size());
}

void WriteFormatted(const char* format, ...) {
  char small[kStackMessage];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (length < 0) {
    va_end(again);
    return;
  }
  if (static_cast<size_t>(length) < sizeof small) {
    va_end(again);
    WriteLine(std::string_view(small, static_cast<size_t>(length)));
    return;
  }
  auto large = std::make_unique<char[]>(static_cast<size_t>(length) + 1);
  std::vsnprintf(large.get(), static_cast<size_t>(length) + 1, format, again);
  va_end(again);
  WriteLine(std::string_view(large.get(), static_cast<size_t>(length)));
}

void ResetLog() {
  const std::string& path = LogPath();
  sys::createFolders(sys::parentOf(path));
  // Emptied in place rather than deleted: a log the user made read-only stays
  // as it is and loses lines, where unlinking would ignore its permissions.
  sys::File file;
  if (file.open(path, sys::File::Mode::AppendOwn) == sys::FileError::Ok) file.truncate(0);
}

}  // namespace servicelog
