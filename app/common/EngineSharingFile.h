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
};

inline constexpr const char* kEngineSettingsFileName = "qdx-engine.conf";

// Whether the texts are values the engine takes.
bool IsSharingMode(const std::string& text);
bool IsUploadLimit(const std::string& text);

// The settings text with each named setting set to its value: its last line is
// replaced and earlier ones dropped, or a line is added at the end. Comments,
// blank lines and other settings stay.
std::string SetSettingLines(const std::string& text, const std::vector<std::pair<std::string, std::string>>& values);

// Writes the choice into folder's settings file, making the folder when needed.
// Nothing to write is success. False with *error saying why.
bool WriteEngineSharingChoice(const std::string& folder, const EngineSharingChoice& choice, std::string* error);
