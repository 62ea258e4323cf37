#include "sys/Signals.h"

#include <signal.h>

namespace sys {

void ignoreBrokenPipe() { signal(SIGPIPE, SIG_IGN); }

}  // namespace sys
