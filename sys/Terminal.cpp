/*
 * Asks the operating system about a descriptor; a failed width query gives 0 columns.
 */
#include "sys/Terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace sys {

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

int terminalColumns(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace sys
