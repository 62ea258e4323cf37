// Path texts and the special folders of the user's system.
#pragma once

#include <string>
#include <string_view>

namespace sys {

// The native separator that paths are written with.
inline constexpr char kPathSeparator = '/';

// Every "\\" becomes "/"; nothing else changes.
std::string normalizeSeparators(std::string_view path);
// a + "/" + b, without doubling a separator that a already ends with.
std::string joinPath(std::string_view a, std::string_view b);
// The text after the last separator ("/" or "\\").
std::string fileNameOf(std::string_view path);
// The text before the last separator, or "" when there is none.
std::string parentOf(std::string_view path);
bool isAbsolutePath(std::string_view path);

// The user's data folder (where programs keep per-user data): $XDG_DATA_HOME,
// else $HOME/.local/share.
std::string userDataFolder();
// The user's home folder; stands for the drive that programs are installed on.
std::string homeFolder();
// The running program's own file (its full path); empty when unknown.
std::string executablePath();
// The folder of the running executable.
std::string executableFolder();
// The folder for temporary files: $TMPDIR, else /tmp.
std::string tempFolder();
// The per-user runtime folder: $XDG_RUNTIME_DIR, else the temporary folder.
std::string runtimeFolder();

}  // namespace sys
