// The rules a download keeps wherever it runs: in the library's direct route
// and in the local engine program, which links this library and no route. Pure
// functions and constants; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace transferrules {

// The whole receive rate of a job in slow mode, bytes per second.
inline constexpr uint32_t kSlowRate = 393216;

// Why a local file name cannot be used inside its folder, or empty when it can.
// Refused: an empty name, an absolute name, and any name with an empty, "." or
// ".." component ("/" and "\\" both separate components), because each of those
// names the folder itself, something above it, or nothing at all.
std::string refusedFileName(std::string_view name);

// The full local path of a file: its folder (with "/" separators, ending in
// "/") followed by its name.
std::string localPath(std::string_view folder, std::string_view name);

}  // namespace transferrules
