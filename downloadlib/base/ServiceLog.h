// The library's service log: service.log in the folder "config" of the engine
// folder, one line per message, "[<24-character local time>] <message>" + CR LF.
//
// Every subsystem of the library writes here. Each line opens and closes the file,
// so the log is complete on disk after every line; a file that cannot be opened
// loses the line silently. Any thread: the file is opened for appending, so a line
// written by another thread at the same moment is never overwritten. The time
// comes from the replaceable clock (sys::now()).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace servicelog {

// The log file's path, computed on first use and kept for the process's life.
const std::string& LogPath();

// Appends one line.
void WriteLine(std::string_view message);

// Formats the message printf-style and appends it as one line. Messages below
// 512 bytes are formatted on the stack; longer ones in full on the heap.
void WriteFormatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The debug sink for short diagnostic codes ("[MeshloadLib_D] 0x00A0"): discards
// them, and compiles to nothing.
inline void DebugCode(const char* /*message*/) {}

// Creates the missing folders of the log path (failures ignored), then empties the
// log by deleting and recreating the file.
void ResetLog();

// "[" + the classic local time text of the calendar second + "] ", for example
// "[Mon Dec  7 09:05:03 2026] ". Exposed for the tests of the line format.
std::string LinePrefix(int64_t seconds);

}  // namespace servicelog
