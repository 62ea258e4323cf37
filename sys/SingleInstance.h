// A named guard that lets one process of a program run at a time.
//
// The first process that takes a name holds it for as long as the guard lives; the
// application keeps its guard for the whole process. The guard is a lock on a file
// in the runtime folder, and the lock dies with the process however it ends, so a
// crashed instance never blocks the next start. Any text can be a name: it is turned
// into a file name that is safe and short enough for a local socket path too.
//
// Any thread; the guard is owned by whoever constructed it and is not copyable.
#pragma once

#include <string>
#include <string_view>

namespace sys {

class SingleInstance {
 public:
  enum class State {
    Acquired,       // this process holds the name now
    HeldElsewhere,  // another holder has the name (another process, or another guard here)
    Failed,         // the lock file could not be opened or locked; nobody is known to hold it
  };

  // Tries to take the name at once, without waiting.
  explicit SingleInstance(std::string_view name);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  State state() const { return state_; }

  // A path in the runtime folder named after the same name, ending in suffix, for
  // a channel that belongs to the holder (such as a local socket). Every process
  // that uses the same name gets the same path.
  std::string companionPath(std::string_view suffix) const;

  // The path of the lock file.
  std::string lockPath() const { return companionPath(".lock"); }

 private:
  std::string stem_;
  int fd_ = -1;
  State state_ = State::Failed;
};

// The file-name stem for a guard name: its first characters with everything but
// letters, digits, '-' and '.' replaced by '_', then '-' and a 64-bit hash of the
// whole name in hex. Names that differ anywhere get different stems.
std::string singleInstanceStem(std::string_view name);

}  // namespace sys
