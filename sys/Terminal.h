// Whether an output goes to a terminal, and how wide that terminal is, so that a
// command-line program can choose between a live status line and plain log lines.
//
// Any thread; no state.
#pragma once

namespace sys {

// True when the file descriptor is open on a terminal.
bool isTerminal(int fd);

// The width of the terminal behind the descriptor in columns; 0 when it is not a
// terminal or the width is unknown.
int terminalColumns(int fd);

}  // namespace sys
