// URL texts of the library's HTTP sessions: resolving a redirect's Location,
// dropping the user information before a URL goes into the service log, and the
// one line that tells why a URL failed.
//
// URLs are kept as the system keeps them: plain text, unencoded. Only the forms
// that servers send in a Location are resolved (an absolute URL, "//host/path",
// "/path", "path" and "?query", each with "." and ".." segments), following the
// reference resolution of RFC 3986 section 5.2. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace httpurl {

// The URL that location names when it was received in answer to a request for
// base. An absolute location is taken as it is (its dot segments removed); the
// fragment of the result is dropped, as it is never sent. An empty location, and
// a relative one against a base without "scheme://", give an empty text.
std::string ResolveReference(std::string_view base, std::string_view location);

// The URL without the "user:password@" part of its authority, for log lines.
// A text without "scheme://" comes back unchanged.
std::string WithoutUserInfo(std::string_view url);

// How a failed URL is told, in the service log and a failure notice: one line
// "<URL>: <why>", the URL without user information, every control character
// (line breaks, escapes) made a space, at most maxLength bytes.
std::string FailureLine(std::string_view url, std::string_view why, size_t maxLength = 1023);

}  // namespace httpurl
