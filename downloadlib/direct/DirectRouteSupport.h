// Small pieces the direct route's sessions share: their request limits, local
// file names and partial responses. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace directroute {

// How long a download or size-check request waits for its connection, and for
// the next bytes once connected, in seconds.
inline constexpr int32_t kRequestTimeoutSeconds = 3;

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

// The validator an If-Range of a later request carries, from an answer's ETag
// and Last-Modified values (empty when absent): a strong ETag, else the
// Last-Modified date, else empty. A weak ETag ("W/...") cannot vouch for the
// bytes of a range; a value with a control byte is never sent.
std::string rangeValidator(std::string_view etag, std::string_view lastModified);

}  // namespace directroute
