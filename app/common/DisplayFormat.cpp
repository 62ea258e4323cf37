/*
 * Turns byte counts, rates and seconds into short texts, and byte totals into a percentage. The
 * size and rate functions divide by 1024 until the value fits a unit and print it through one
 * shared helper, while the durations are split with integer arithmetic.
 */
#include "app/common/DisplayFormat.h"

#include <algorithm>
#include <cstdio>

namespace {

std::string printDouble(const char* format, double value) {
  // The widest result is a negative byte count near -DBL_MAX: about 310 digits.
  char text[400];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

std::string FormatByteSize(double bytes) {
  if (bytes < 1024) return printDouble("%0.f Bytes", bytes);
  static constexpr const char* kFormats[] = {"%.2f KB", "%.2f MB", "%.2f GB", "%.2f TB"};
  double value = bytes;
  for (const char* format : kFormats) {
    value /= 1024;
    // The unit is chosen before rounding: 1536 gives "1.50 KB", and 1048575 still counts as KB and
    // prints as "1024.00 KB".
    if (value < 1024) return printDouble(format, value);
  }
  // A NaN fails every comparison above and ends here too.
  return {};
}

std::string FormatByteRate(double bytesPerSecond) {
  // "!(x > 0)" also sends a NaN to the zero text rather than through the units.
  if (!(bytesPerSecond > 0)) return "0.0 Bytes";
  if (bytesPerSecond < 1024) return printDouble("%0.f Bytes", bytesPerSecond);
  static constexpr const char* kFormats[] = {"%0.2f KB/Sec", "%0.2f MB/Sec", "%0.2f GB/Sec",
                                             "%0.2f TB/Sec"};
  double value = bytesPerSecond;
  for (const char* format : kFormats) {
    value /= 1024;
    if (value < 1024) return printDouble(format, value);
  }
  return "0.0 Bytes";
}

std::string FormatDuration(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  // 90061 seconds are 25 hours, 1 minute and 1 second, shown as "01:01:01".
  const std::int64_t hoursInDay = seconds / 3600 % 24;
  const std::int64_t minutes = seconds / 60 % 60;
  const std::int64_t secs = seconds % 60;
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(hoursInDay),
                static_cast<int>(minutes), static_cast<int>(secs));
  return text;
}

std::string FormatTimeLeft(std::int64_t seconds) { return seconds < 0 ? "--:--:--" : FormatDuration(seconds); }

int PeerSharePercent(std::int64_t fromPeers, std::int64_t fromServers, std::int64_t toPeers) {
  // Having only sent to peers is enough for a share of 0 instead of -1.
  if (fromPeers <= 0 && toPeers <= 0) return -1;
  fromPeers = std::max<std::int64_t>(fromPeers, 0);
  const std::int64_t received = fromPeers + std::max<std::int64_t>(fromServers, 0);
  // Multiplying first keeps the fraction until the division, which rounds down: 1 byte of 3 gives
  // 33.
  return received > 0 ? static_cast<int>(fromPeers * 100 / received) : 0;
}
