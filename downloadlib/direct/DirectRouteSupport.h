// Small pieces the direct route's sessions share: their request limits and
// partial responses (the local file names follow downloadlib/rules). Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace directroute {

// How long a download or size-check request waits for its connection, and for
// the next bytes once connected, in seconds.
inline constexpr int32_t kRequestTimeoutSeconds = 3;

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
