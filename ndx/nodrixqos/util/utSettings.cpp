/*
 * Keeps the process-wide settings as text and turns two of them into numbers on demand. A table
 * gives each setting its name and default; two arrays beside it, guarded by one mutex, hold the
 * overrides and whether each is set. A settings file passes through the line reader, which hands
 * each pair to a callback that looks up the name, checks the value and stores it. Storing does not
 * check by itself, so the numeric getters parse again and fall back when the text is unusable.
 */
#include "ndx/nodrixqos/util/utSettings.h"

#include <array>
#include <mutex>
#include <sstream>

#include "sys/File.h"
#include "sys/Text.h"

namespace {

struct Entry {
  utSetting setting;
  const char* name;
  const char* defaultValue;
};

// The publisher's servers and key, and where a package puts the engine: build
// options.
#ifndef QDX_UPDATE_MANIFEST_URL
#define QDX_UPDATE_MANIFEST_URL ""
#endif
#ifndef QDX_UPDATE_PUBLIC_KEY
#define QDX_UPDATE_PUBLIC_KEY ""
#endif
#ifndef QDX_PACKAGED_ENGINE
#define QDX_PACKAGED_ENGINE ""
#endif

constexpr uint16_t kDefaultEnginePort = 38006;

// The rows must stay in the order of the utSetting enumerators, because indexOf uses the
// enumerator's value as the index here and in the override arrays. A new setting needs its row at
// the same position and a larger array size.
constexpr std::array<Entry, 7> kEntries = {{
    {utSetting::RefererUrl, "referer", "http://www.nodrix.example/"},
    {utSetting::RelayHost, "relay-host", "relay.tavrel.example"},
    {utSetting::UpdateManifestUrl, "update-manifest", QDX_UPDATE_MANIFEST_URL},
    {utSetting::EnginePort, "engine-port", "38006"},
    {utSetting::UpdatePublicKey, "update-public-key", QDX_UPDATE_PUBLIC_KEY},
    {utSetting::PackagedEngine, "packaged-engine", QDX_PACKAGED_ENGINE},
    {utSetting::DownloadLimit, "download-limit", "0"},
}};

std::mutex g_mutex;
std::array<std::string, kEntries.size()> g_values;
// Kept apart from the values so that an override with empty text still counts as set and hides the
// default.
std::array<bool, kEntries.size()> g_set{};

size_t indexOf(utSetting s) { return static_cast<size_t>(s); }

// A decimal port number from 1 to 65535; 0 for anything else.
uint16_t parsePort(std::string_view text) {
  // Five digits are enough for 65535 and keep the sum at 99999 or less, far from overflow. "65536"
  // passes this test and is turned down by the range check at the end.
  if (text.empty() || text.size() > 5) return 0;
  uint32_t port = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    port = port * 10 + static_cast<uint32_t>(c - '0');
  }
  return port <= 65535 ? static_cast<uint16_t>(port) : 0;
}

// A download limit in KiB/s from 0 to kMaxDownloadLimitKiB; -1 for anything else.
int64_t parseDownloadLimit(std::string_view text) {
  // The largest limit, 4194303, has seven digits, so longer text is rejected before any
  // arithmetic, even if it only has leading zeros.
  if (text.empty() || text.size() > 7) return -1;
  int64_t limit = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return -1;
    limit = limit * 10 + (c - '0');
  }
  return limit <= kMaxDownloadLimitKiB ? limit : -1;
}


}  // namespace

std::string utGetSetting(utSetting setting) {
  std::lock_guard lock(g_mutex);
  const size_t i = indexOf(setting);
  // Returns a copy made under the lock, so a later change by another thread cannot affect the
  // caller's string.
  return g_set[i] ? g_values[i] : std::string(kEntries[i].defaultValue);
}

void utSetSetting(utSetting setting, std::string_view value) {
  std::lock_guard lock(g_mutex);
  const size_t i = indexOf(setting);
  g_values[i] = std::string(value);
  g_set[i] = true;
}

void utResetSettings() {
  std::lock_guard lock(g_mutex);
  g_set.fill(false);
  for (std::string& v : g_values) v.clear();
}

bool utSettingByName(std::string_view name, utSetting* setting) {
  for (const Entry& e : kEntries) {
    if (name == e.name) {
      if (setting) *setting = e.setting;
      return true;
    }
  }
  return false;
}

bool utSettingValueValid(utSetting setting, std::string_view value, std::string* reason) {
  if (setting == utSetting::EnginePort && parsePort(value) == 0) {
    if (reason) *reason = "engine-port must be a number from 1 to 65535";
    return false;
  }
  if (setting == utSetting::DownloadLimit && parseDownloadLimit(value) < 0) {
    if (reason) *reason = "download-limit must be a number of KiB/s from 0 to " + std::to_string(kMaxDownloadLimitKiB);
    return false;
  }
  return true;
}

uint32_t utDownloadLimitBytes() {
  const int64_t limit = parseDownloadLimit(utGetSetting(utSetting::DownloadLimit));
  // Both 0 and the -1 of an invalid value become 0. The largest limit gives 4194303 * 1024 =
  // 4294966272, which still fits 32 bits.
  return limit > 0 ? static_cast<uint32_t>(limit * 1024) : 0;
}

uint16_t utEnginePort() {
  const uint16_t port = parsePort(utGetSetting(utSetting::EnginePort));
  return port != 0 ? port : kDefaultEnginePort;
}

bool utReadSettingLines(const std::string& path,
                        const std::function<bool(std::string_view name, std::string_view value, std::string* reason)>& apply,
                        std::string* error) {
  std::string text;
  if (const sys::FileError read = sys::readFile(path, text); read != sys::FileError::Ok) {
    if (error) *error = "cannot read " + path + ": " + sys::describe(read);
    return false;
  }
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    // Counted before blank and comment lines are skipped, so the number in an error matches the
    // line in the file.
    ++number;
    const std::string_view l = sys::trimmed(line);
    if (l.empty() || l.front() == '#') continue;
    // Only the first '=' separates name and value, so a value may contain more of them.
    const size_t eq = l.find('=');
    // Preset for a line without '='; apply replaces it with its own reason.
    std::string reason = "expected name=value";
    if (eq == std::string_view::npos ||
        !apply(sys::trimmed(l.substr(0, eq)), sys::trimmed(l.substr(eq + 1)), &reason)) {
      if (error) *error = path + ":" + std::to_string(number) + ": " + reason;
      return false;
    }
  }
  return true;
}

bool utLoadSettingsFile(const std::string& path, std::string* error) {
  return utReadSettingLines(
      path,
      [](std::string_view name, std::string_view value, std::string* reason) {
        utSetting setting;
        if (!utSettingByName(name, &setting)) {
          *reason = "unknown setting \"" + std::string(name) + "\"";
          return false;
        }
        // Lines are stored one by one, so those before a rejected line stay in effect when loading
        // fails.
        if (!utSettingValueValid(setting, value, reason)) return false;
        utSetSetting(setting, value);
        return true;
      },
      error);
}
