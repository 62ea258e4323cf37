// Small pieces the direct route's sessions share: the alternatives of a URL text,
// redirect targets, local file names, the start of a partial response, and the
// library lock around building a connection.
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

// The absolute URL that a Location value names, resolved against the URL of the
// request that was redirected: an absolute URL, a network-path reference
// ("//host/path"), an absolute path, a relative path or a query alone, with "."
// and ".." segments removed and any fragment dropped. Empty when the value is
// empty or the base is not an absolute URL while the value needs one.
std::string resolveLocation(std::string_view requestUrl, std::string_view location);

// Why a local file name cannot be used inside its folder, or empty when it can.
// Refused: an empty name, an absolute name, and any name with an empty, "." or
// ".." component ("/" and "\\" both separate components), because each of those
// names the folder itself, something above it, or nothing at all.
std::string refusedFileName(std::string_view name);

// The full local path of a file: its folder (with "/" separators, ending in
// "/") followed by its name.
std::string localPath(std::string_view folder, std::string_view name);

// The first byte position of a Content-Range value ("bytes 100-199/200" gives
// 100); -1 when the value does not carry one.
int64_t contentRangeStart(std::string_view value);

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
