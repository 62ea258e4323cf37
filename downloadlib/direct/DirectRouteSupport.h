// Small pieces the direct route's sessions share: the alternatives of a URL text,
// local file names, partial responses, and the library lock around building a
// connection. Redirect targets resolve with httpurl::ResolveReference.
//
// Pure functions (any thread) except LibraryLockGuard, which is for the worker
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ndx/nodrixqos/core/tvSmartPtr.h"
#include "ndx/nodrixqos/platform/cpCMutex.h"

namespace directroute {

// The separator between alternative URLs in one URL text.
inline constexpr char kUrlSeparator = '|';

// The alternatives of a URL text, in order, without empty pieces.
std::vector<std::string> splitCandidates(std::string_view urlText);

// Why a local file name cannot be used inside its folder, or empty when it can.
// Refused: an empty name, an absolute name, and any name with an empty, "." or
// ".." component ("/" and "\\" both separate components), because each of those
// names the folder itself, something above it, or nothing at all.
std::string refusedFileName(std::string_view name);

// The full local path of a file: its folder (with "/" separators, ending in
// "/") followed by its name.
std::string localPath(std::string_view folder, std::string_view name);

// A Content-Range value of a 206: "bytes <first>-<last>/<total>", total -1 for "*".
struct ContentRange {
  int64_t first = 0;
  int64_t last = 0;
  int64_t total = -1;
};
// False for a value that does not describe a byte range (unit, digits, order).
bool parseContentRange(std::string_view value, ContentRange* range);

// Hands a connection's reference to the deferred-release collector, or simply
// drops it once the collector is gone (the library is ending: nothing of the
// connection runs any more).
void deferRelease(tvSmartPtr<> object);

// Holds the library lock, taken from the socket manager, for the guard's life.
// Recursive, so it is harmless where the caller holds the lock already. Does
// nothing while no socket manager exists.
class LibraryLockGuard {
 public:
  LibraryLockGuard();
  ~LibraryLockGuard();
  LibraryLockGuard(const LibraryLockGuard&) = delete;
  LibraryLockGuard& operator=(const LibraryLockGuard&) = delete;

 private:
  tvSmartPtr<cpCMutex> lock_;
};

}  // namespace directroute
