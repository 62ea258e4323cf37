/*
 * Takes URL texts apart and puts them together again without decoding or validating them.
 * ResolveReference trims the location, cuts it up with split, fills the parts it lacks from the
 * base, cleans a path taken from the location with removeDotSegments and reassembles the result
 * with join; an empty text is its only sign of failure. WithoutUserInfo searches the text
 * directly, and FailureLine builds on it.
 */
#include "downloadlib/http/HttpUrl.h"

#include <optional>

namespace httpurl {
namespace {

// The five parts of a URL or reference; an absent part differs from an empty one.
struct Parts {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  // "/p?" has an empty query and "/p" has none; join writes the "?" for the first only.
  std::optional<std::string> query;
};

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isSchemeChar(char c) { return isAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

// Splits a reference the way RFC 3986 appendix B does; the fragment is dropped.
Parts split(std::string_view text) {
  Parts parts;
  text = text.substr(0, text.find('#'));

  const size_t colon = text.find(':');
  // A colon ends a scheme only when it comes before any "/" or "?", so "a/b:c" stays a path.
  // Without either character the search gives npos, which is larger than any colon position.
  if (colon != std::string_view::npos && colon > 0 && isAlpha(text[0]) &&
      text.find_first_of("/?") > colon) {
    bool valid = true;
    for (size_t i = 1; i < colon; ++i) valid = valid && isSchemeChar(text[i]);
    if (valid) {
      parts.scheme = std::string(text.substr(0, colon));
      text.remove_prefix(colon + 1);
    }
  }
  if (text.substr(0, 2) == "//") {
    text.remove_prefix(2);
    const size_t end = text.find_first_of("/?");
    parts.authority = std::string(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
  }
  const size_t question = text.find('?');
  parts.path = std::string(text.substr(0, question));
  if (question != std::string_view::npos) parts.query = std::string(text.substr(question + 1));
  return parts;
}

// RFC 3986 section 5.2.4: "." and ".." segments are taken out of the path.
std::string removeDotSegments(std::string_view in) {
  // For "/a/b/../c", out grows to "/a/b", the ".." cuts it back to "/a", and "/c" is appended to
  // give "/a/c".
  std::string out;
  while (!in.empty()) {
    if (in.substr(0, 3) == "../") {
      in.remove_prefix(3);
    } else if (in.substr(0, 2) == "./") {
      in.remove_prefix(2);
    } else if (in.substr(0, 3) == "/./") {
      // Two characters, not three: the second slash stays to begin the next segment.
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.substr(0, 4) == "/../" || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      const size_t last = out.rfind('/');
      // With nothing left to cut, out stays empty, so "/../x" becomes "/x" and cannot climb above
      // the root.
      out.erase(last == std::string::npos ? 0 : last);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // The search skips a leading slash, so at least one character moves in each round and the
      // loop ends.
      const size_t next = in.find('/', in[0] == '/' ? 1 : 0);
      out.append(in.substr(0, next));
      in.remove_prefix(next == std::string_view::npos ? in.size() : next);
    }
  }
  return out;
}

// RFC 3986 section 5.2.3: a relative path joins the base path's directory.
std::string merge(const Parts& base, const std::string& path) {
  if (base.authority && base.path.empty()) return "/" + path;
  const size_t slash = base.path.rfind('/');
  return slash == std::string::npos ? path : base.path.substr(0, slash + 1) + path;
}

std::string join(const Parts& parts) {
  std::string out;
  if (parts.scheme) out += *parts.scheme + ":";
  if (parts.authority) out += "//" + *parts.authority;
  out += parts.path;
  if (parts.query) out += "?" + *parts.query;
  return out;
}

}  // namespace

std::string ResolveReference(std::string_view base, std::string_view location) {
  // Spaces around a header value are not part of it.
  while (!location.empty() && (location.front() == ' ' || location.front() == '\t')) location.remove_prefix(1);
  while (!location.empty() && (location.back() == ' ' || location.back() == '\t')) location.remove_suffix(1);
  if (location.empty()) return {};
  Parts ref = split(location);
  if (ref.scheme) {
    ref.path = removeDotSegments(ref.path);
    return join(ref);
  }
  if (base.find("://") == std::string_view::npos) return {};
  const Parts from = split(base);
  if (!from.scheme || !from.authority) return {};

  Parts target;
  target.scheme = from.scheme;
  if (ref.authority) {
    target.authority = ref.authority;
    target.path = removeDotSegments(ref.path);
    target.query = ref.query;
    return join(target);
  }
  target.authority = from.authority;
  if (ref.path.empty()) {
    target.path = from.path;
    target.query = ref.query ? ref.query : from.query;
  } else {
    target.path = removeDotSegments(ref.path[0] == '/' ? ref.path : merge(from, ref.path));
    target.query = ref.query;
  }
  return join(target);
}

std::string WithoutUserInfo(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  const size_t start = scheme + 3;
  const size_t end = url.find_first_of("/?#", start);
  const std::string_view authority = url.substr(start, end == std::string_view::npos ? end : end - start);
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, start));
  out.append(url.substr(start + at + 1));
  return out;
}

std::string FailureLine(std::string_view url, std::string_view why, size_t maxLength) {
  std::string line = WithoutUserInfo(url) + ": " + std::string(why.empty() ? "failed" : why);
  // Parts of it come from the server: no control character reaches a log or a
  // terminal.
  for (char& c : line) {
    // Where char is signed, bytes from 0x80 up would be negative and turn into spaces without the
    // cast.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  if (line.size() > maxLength) line.resize(maxLength);
  return line;
}

}  // namespace httpurl
