// Process-wide signal settings of a long-running service program.
#pragma once

namespace sys {

// A write to a connection the peer has closed fails with an error instead of
// ending the process (SIGPIPE ignored). Call once at start, before threads.
void ignoreBrokenPipe();

}  // namespace sys
