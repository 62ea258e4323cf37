// The player's sharing choices, written into the engine folder's settings file
// (qdx-engine.conf), which the engine reads: whether it shares with other players
// and with whom, and how fast it may send to them.
//
// Both front ends write through this, so a choice made in one is what the other
// finds. Other lines of the file (the publisher's or the player's own) are kept as
// they are. Main thread; no state.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

struct EngineSharingChoice {
  // "on", "lan" (only players on the local network) or "off".
  std::optional<std::string> sharing;
  // "N%" of the download rate (1 to 1000) or "N" KiB/s (at least 1).
  std::optional<std::string> uploadLimit;
  // "N" KiB/s the engine downloads at most; "0": no limit.
  std::optional<std::string> downloadLimit;
};

inline constexpr const char* kEngineSettingsFileName = "qdx-engine.conf";

// Whether the texts are values the engine takes.
bool IsSharingMode(const std::string& text);
bool IsUploadLimit(const std::string& text);

// A download limit as a player gives it: "off" or "0" for none, else N KiB/s
// (1 to kMaxDownloadLimitKiB). The number written to the file ("0" for none),
// nothing for text that is not a limit.
std::optional<std::string> DownloadLimitValue(const std::string& text);

// The settings text with each named setting set to its value: its last line is
// replaced and earlier ones dropped, or a line is added at the end. Comments,
// blank lines and other settings stay.
std::string SetSettingLines(const std::string& text, const std::vector<std::pair<std::string, std::string>>& values);

// The choice folder's settings file holds now: the last line of each setting;
// what the file does not set, or does not hold in a form the engine takes, stays
// unset. No file is an empty choice.
EngineSharingChoice ReadEngineSharingChoice(const std::string& folder);

// The engine folder the library uses, whose settings file the engine reads.
std::string EngineSettingsFolder();

// Hands the download limit of folder's settings file, when it sets one, to the
// library's direct route, so that both routes hold the player's one cap.
void UseEngineDownloadLimit(const std::string& folder);

// Writes the choice into folder's settings file, making the folder when needed.
// Nothing to write is success. False with *error saying why.
bool WriteEngineSharingChoice(const std::string& folder, const EngineSharingChoice& choice, std::string* error);
