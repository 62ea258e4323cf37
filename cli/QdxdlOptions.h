// The command line of qdxdl: what it asks for and how it is read.
//
// Pure parsing (any thread, no state): the settings it names are applied later by
// the caller, so a bad command line changes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct QdxdlOptions {
  std::string listUrl;  // the download list, http:// or https://
  std::string folder;   // where the files go; created when missing
  // The declined-consent start flag: the direct route's slow receive limit.
  bool slow = false;
  // No progress and no summary; failures are still reported.
  bool quiet = false;
  // The answer to the resume question: continue what an earlier run left in
  // the folder (--no-resume: start every file anew).
  bool resume = true;
  // The library's relay-host setting; empty sends no traffic report.
  std::optional<std::string> relayHost;
  // A settings file of name=value lines, read before relayHost is applied.
  std::optional<std::string> settingsFile;
  // The engine's sharing, written into its settings file before the run:
  // "on", "lan" or "off", and the upload limit "N%" or "N" (KiB/s).
  std::optional<std::string> sharing;
  std::optional<std::string> uploadLimit;
  // --limit-rate: the download limit for both routes, "N" KiB/s or "0" for
  // none, kept in the engine's settings file as well.
  std::optional<std::string> downloadLimit;
};

enum class QdxdlArguments {
  Run,   // options filled in
  Help,  // --help: print the usage and succeed
  Version,  // --version: print QdxdlVersion() and succeed
  Bad,   // *error says why; print it with the usage and exit with status 2
};

// Reads the arguments after the program name. Options may come before, between or
// after the two operands, as "--name value" or "--name=value"; "--" ends them.
QdxdlArguments ParseQdxdlArguments(const std::vector<std::string>& arguments, QdxdlOptions* options,
                                   std::string* error);

// The largest settings file read, in bytes: 1 MiB, where a real one holds a few
// lines.
inline constexpr int64_t kMaxQdxdlSettingsFileBytes = int64_t{1} << 20;

// Reads the downloader's settings file (name=value lines; blank lines and lines
// starting with '#' skipped) and applies it: the library's settings go to
// utSetSetting, "high-speed-consent=1" turns on options->slow as the dialog's
// declined consent does, and the dialog's other settings (list address, channel,
// banner) are accepted and left alone. False with *error naming the file and line
// when the file cannot be read or names an unknown setting. Main thread, before
// the library starts. A file over kMaxQdxdlSettingsFileBytes is refused unread.
bool LoadQdxdlSettingsFile(const std::string& path, QdxdlOptions* options, std::string* error);

// The usage text, ending in a line feed.
std::string QdxdlUsage();
// "qdxdl VERSION" and a line feed.
std::string QdxdlVersion();
