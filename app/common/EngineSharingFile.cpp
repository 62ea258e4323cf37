/*
 * Reads and updates the sharing settings, kept as "name=value" lines in a text file. Reading and
 * rewriting both find a line's setting through nameOf, so they agree on which lines count. The
 * writer merges the chosen values into the existing text and stores them as given; the reader is
 * the one that leaves out values failing the checks here. The download limit also goes from the
 * file to the direct route through utSetSetting.
 */
#include "app/common/EngineSharingFile.h"

#include <charconv>
#include <cstdint>
#include <sstream>

#include "downloadlib/engine/paths/CGetPath_V32.h"
#include "ndx/nodrixqos/util/utSettings.h"
#include "sys/File.h"

namespace {

// The whole text must be one decimal number: from_chars skips no white space and takes no plus
// sign, ptr == end turns down "12x", and a number too large for int64_t sets ec.
bool numberIn(const std::string& text, int64_t low, int64_t high) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return !text.empty() && ec == std::errc() && ptr == end && value >= low && value <= high;
}

// The setting a line names, or "" for a comment, a blank or a line without "=".
std::string nameOf(const std::string& line) {
  const size_t first = line.find_first_not_of(" \t");
  if (first == std::string::npos || line[first] == '#') return {};
  const size_t equals = line.find('=', first);
  if (equals == std::string::npos) return {};
  // The name ends at the last non-blank before the "=", so " upload-limit = 50%" gives
  // "upload-limit". With the "=" first, the search stays at first because equals - 1 would wrap at
  // index 0; the name is then "=", which matches none of the settings read here.
  const size_t last = line.find_last_not_of(" \t", equals == first ? first : equals - 1);
  return last == std::string::npos || last < first ? std::string() : line.substr(first, last - first + 1);
}

std::string settingsPath(const std::string& folder) {
  std::string base = folder;
  if (!base.empty() && base.back() != '/') base += '/';
  return base + kEngineSettingsFileName;
}

}  // namespace

bool IsSharingMode(const std::string& text) { return text == "on" || text == "lan" || text == "off"; }

bool IsUploadLimit(const std::string& text) {
  // The digits must touch the sign: "150%" passes, "50 %" does not.
  if (!text.empty() && text.back() == '%') return numberIn(text.substr(0, text.size() - 1), 1, 1000);
  return numberIn(text, 1, int64_t{1} << 40);
}

std::optional<std::string> DownloadLimitValue(const std::string& text) {
  if (text == "off") return "0";
  // Text that passes fits int64_t, so std::stoll below cannot throw. "007" becomes "7", and "-0"
  // passes as well and becomes "0".
  if (!numberIn(text, 0, kMaxDownloadLimitKiB)) return std::nullopt;
  // The number as the engine reads it: no sign, no leading zeros.
  return std::to_string(std::stoll(text));
}

std::string SetSettingLines(const std::string& text, const std::vector<std::pair<std::string, std::string>>& values) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Lines are held without their carriage return, so a file with CR LF ends is written back with
    // line feeds only.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  for (const auto& [name, value] : values) {
    // The engine keeps the last line of a name: that one is replaced.
    int last = -1;
    for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
      if (nameOf(lines[static_cast<size_t>(i)]) == name) last = i;
    }
    const std::string line = name + "=" + value;
    if (last < 0) {
      lines.push_back(line);
      continue;
    }
    lines[static_cast<size_t>(last)] = line;
    std::vector<std::string> kept;
    for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
      // The index test spares the new line, which carries the same name as those being dropped.
      // Setting a to 9 in "a=1", "b=2", "a=3" leaves "b=2", "a=9".
      if (i == last || nameOf(lines[static_cast<size_t>(i)]) != name) kept.push_back(lines[static_cast<size_t>(i)]);
    }
    lines = std::move(kept);
  }
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

EngineSharingChoice ReadEngineSharingChoice(const std::string& folder) {
  std::string text;
  // Any read error, not just an absent file, gives the empty choice.
  if (sys::readFile(settingsPath(folder), text) != sys::FileError::Ok) return {};
  EngineSharingChoice choice;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string name = nameOf(line);
    if (name.empty()) continue;
    std::string value = line.substr(line.find('=') + 1);
    // For a value of blanks only, the search gives npos and everything is erased; the next line
    // then computes npos + 1, which is 0, and erases nothing more.
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t") + 1);
    if (name == "peer-sharing") {
      // A later line replaces the earlier result even when its value is not valid: "on" followed
      // by "maybe" leaves the setting unset.
      choice.sharing = IsSharingMode(value) ? std::optional(value) : std::nullopt;
    } else if (name == "upload-limit") {
      choice.uploadLimit = IsUploadLimit(value) ? std::optional(value) : std::nullopt;
    } else if (name == "download-limit") {
      // Only the form DownloadLimitValue itself produces is accepted, so "500" is kept while "off"
      // and "0500" count as unset.
      choice.downloadLimit = DownloadLimitValue(value) == value ? std::optional(value) : std::nullopt;
    }
  }
  return choice;
}

std::string EngineSettingsFolder() { return EngineFolderPath(); }

void UseEngineDownloadLimit(const std::string& folder) {
  // A limit of "0" is handed over too; only an unset one leaves the library's setting untouched.
  if (const auto limit = ReadEngineSharingChoice(folder).downloadLimit) utSetSetting(utSetting::DownloadLimit, *limit);
}

bool WriteEngineSharingChoice(const std::string& folder, const EngineSharingChoice& choice, std::string* error) {
  std::vector<std::pair<std::string, std::string>> values;
  if (choice.sharing) values.emplace_back("peer-sharing", *choice.sharing);
  if (choice.uploadLimit) values.emplace_back("upload-limit", *choice.uploadLimit);
  if (choice.downloadLimit) values.emplace_back("download-limit", *choice.downloadLimit);
  // Returns before the folder is created or the file is touched.
  if (values.empty()) return true;
  std::string base = folder;
  if (!base.empty() && base.back() != '/') base += '/';
  const std::string path = settingsPath(folder);
  // A creation error is ignored when the folder is there anyway.
  if (const sys::FileError made = sys::createFolders(base); made != sys::FileError::Ok && !sys::folderExists(base)) {
    *error = "cannot create the engine folder " + base + ": " + sys::describe(made);
    return false;
  }
  std::string text;
  if (sys::fileExists(path)) {
    // An existing file that cannot be read stops the write, since going on with empty text would
    // lose its other lines.
    if (const sys::FileError read = sys::readFile(path, text); read != sys::FileError::Ok) {
      *error = "cannot read " + path + ": " + sys::describe(read);
      return false;
    }
  }
  // A new file beside it, then a rename: an engine reading at that moment sees
  // the old settings or the new, never half of them.
  const std::string temporary = path + ".new";
  if (const sys::FileError written = sys::writeFile(temporary, SetSettingLines(text, values));
      written != sys::FileError::Ok) {
    *error = "cannot write " + temporary + ": " + sys::describe(written);
    return false;
  }
  if (const sys::FileError renamed = sys::renameFile(temporary, path); renamed != sys::FileError::Ok) {
    // Removes the temporary file so that a failed rename does not leave it beside the settings.
    sys::deleteFile(temporary);
    *error = "cannot write " + path + ": " + sys::describe(renamed);
    return false;
  }
  return true;
}
