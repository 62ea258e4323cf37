// Process-wide signal settings of a long-running service program.
#pragma once

namespace sys {

class MessageLoop;

// A write to a connection the peer has closed fails with an error instead of
// ending the process (SIGPIPE ignored). Call once at start, before threads.
void ignoreBrokenPipe();

// A request to end (SIGTERM, SIGINT, SIGHUP) posts the quit message to the loop
// instead of ending the process at once, so that it can save its state. Call
// once on the main thread before any other thread starts: the signals are
// blocked in every thread and taken by a thread of their own.
void quitLoopOnTerminate(MessageLoop& loop);

}  // namespace sys
