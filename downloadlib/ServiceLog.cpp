#include "downloadlib/ServiceLog.h"

#include <cstdarg>
#include <cstdio>
#include <memory>

#include "downloadlib/engine/CGetPath_V32.h"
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
  // Append mode puts every write at the current end, so a line written by the
  // other thread at the same moment is never overwritten.
  std::FILE* file = std::fopen(LogPath().c_str(), "ab");
  if (!file) return;
  const std::string prefix = LinePrefix(sys::now().seconds);
  std::fwrite(prefix.data(), 1, prefix.size(), file);
  std::fwrite(message.data(), 1, message.size(), file);
  std::fwrite("\r\n", 1, 2, file);
  std::fclose(file);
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
  file.open(path, sys::File::Mode::CreateOrTruncate);
}

}  // namespace servicelog
