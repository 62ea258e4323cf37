// The test engine program (TestEngineMain.cpp) as the updater tests use it:
// copies of it stamped with any version, and the lines it reports once it
// listens.
//
// The program is linked with a version note whose JSON text has room to spare
// ("version" then a "pad" field); a copy with another version rewrites that
// text in place at the same length, so the note stays valid.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

namespace testengine {

#ifdef QDX_TEST_ENGINE_PROGRAM
inline constexpr bool kAvailable = true;
inline const char* programPath() { return QDX_TEST_ENGINE_PROGRAM; }
#else
inline constexpr bool kAvailable = false;
inline const char* programPath() { return ""; }
#endif

inline constexpr const char* kNotePrefix = "{\"type\":\"qdx-test\",\"version\":\"";
inline constexpr size_t kNoteLength = 96;

// The note's JSON text for a version, kNoteLength bytes long.
inline std::string noteText(const std::string& version) {
  std::string text = kNotePrefix + version + "\",\"pad\":\"";
  text += std::string(kNoteLength - text.size() - 2, 'x');
  return text + "\"}";
}

// Writes a copy of the test engine whose version note says version (at most 40
// characters), executable by its owner. False when the program is missing or
// carries no note to rewrite.
inline bool copyWithVersion(const std::string& path, const std::string& version) {
  std::string image = testsupport::readAll(programPath());
  const size_t at = image.find(kNotePrefix);
  if (image.empty() || at == std::string::npos || version.size() > 40) return false;
  image.replace(at, kNoteLength, noteText(version));
  testsupport::writeAll(path, image);
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec, fs::perm_options::replace, ec);
  return !ec;
}

// The report's lines ("<version> <pid>"), waiting up to bound for at least
// `count` of them.
inline std::vector<std::string> reportLines(const std::string& report, size_t count,
                                            std::chrono::milliseconds bound = std::chrono::seconds(20)) {
  std::vector<std::string> lines;
  testsupport::waitFor(
      [&] {
        lines.clear();
        const std::string text = testsupport::readAll(report);
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
          lines.push_back(text.substr(start, end - start));
        }
        return lines.size() >= count;
      },
      bound);
  return lines;
}

}  // namespace testengine
