// Answers about the machine that the library asks for: is there a network
// connection, and does starting a program with elevation show a prompt. Tests fix
// both answers through the setters.
#pragma once

#include <optional>

namespace sys {

// True when a default route exists on an interface that is up.
bool internetConnected();
// Whether elevated starts go through a consent prompt (never on Linux by default).
bool elevationPromptsUsed();

// nullopt restores the machine's own answer. Any thread.
void setInternetConnectedForTesting(std::optional<bool> answer);
void setElevationPromptsUsedForTesting(std::optional<bool> answer);

}  // namespace sys
