#include "downloadlib/direct/DirectRouteSupport.h"

#include <optional>

#include "ndx/nodrixqos/core/tvCGarbageCollector.h"
#include "ndx/nodrixqos/platform/cpCQoS.h"
#include "sys/Paths.h"

namespace directroute {
namespace {

bool isSchemeChar(char c, bool first) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return letter;
  return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The length of the scheme in front of its ':', or 0 when the text has none.
size_t schemeLength(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ':') return i;
    if (!isSchemeChar(text[i], i == 0)) return 0;
  }
  return 0;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// A URL reference split into its parts; the fragment is dropped because it is
// never sent to a server.
struct Reference {
  std::string scheme;                    // empty: none
  std::optional<std::string> authority;  // after "//"
  std::string path;
  std::optional<std::string> query;      // after "?"
};

Reference split(std::string_view text) {
  Reference r;
  text = text.substr(0, text.find('#'));
  if (const size_t n = schemeLength(text); n > 0) {
    r.scheme = std::string(text.substr(0, n));
    text.remove_prefix(n + 1);
  }
  if (text.substr(0, 2) == "//") {
    text.remove_prefix(2);
    const size_t end = text.find_first_of("/?");
    r.authority = std::string(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
  }
  const size_t question = text.find('?');
  r.path = std::string(text.substr(0, question));
  if (question != std::string_view::npos) r.query = std::string(text.substr(question + 1));
  return r;
}

// Drops the last segment of out, with the "/" in front of it.
void dropLastSegment(std::string& out) {
  const size_t slash = out.rfind('/');
  out.erase(slash == std::string::npos ? 0 : slash);
}

// "." and ".." segments resolved as a browser does: ".." never climbs above the
// root.
std::string removeDotSegments(std::string in) {
  std::string out;
  while (!in.empty()) {
    if (in.rfind("../", 0) == 0) {
      in.erase(0, 3);
    } else if (in.rfind("./", 0) == 0) {
      in.erase(0, 2);
    } else if (in.rfind("/./", 0) == 0) {
      in.replace(0, 3, "/");
    } else if (in == "/.") {
      in = "/";
    } else if (in.rfind("/../", 0) == 0) {
      in.replace(0, 4, "/");
      dropLastSegment(out);
    } else if (in == "/..") {
      in = "/";
      dropLastSegment(out);
    } else if (in == "." || in == "..") {
      in.clear();
    } else {
      const size_t next = in.find('/', in[0] == '/' ? 1 : 0);
      out += in.substr(0, next);
      in.erase(0, next == std::string::npos ? in.size() : next);
    }
  }
  return out;
}

std::string compose(const Reference& r) {
  std::string out = r.scheme + ":";
  if (r.authority) out += "//" + *r.authority;
  out += r.path;
  if (r.query) out += "?" + *r.query;
  return out;
}

}  // namespace

std::vector<std::string> splitCandidates(std::string_view urlText) {
  std::vector<std::string> out;
  while (!urlText.empty()) {
    const size_t bar = urlText.find(kUrlSeparator);
    const std::string_view piece = urlText.substr(0, bar);
    if (!piece.empty()) out.emplace_back(piece);
    urlText.remove_prefix(bar == std::string_view::npos ? urlText.size() : bar + 1);
  }
  return out;
}

std::string resolveLocation(std::string_view requestUrl, std::string_view location) {
  location = trimmed(location);
  if (location.empty()) return {};
  Reference ref = split(location);
  if (!ref.scheme.empty()) {
    ref.path = removeDotSegments(ref.path);
    return compose(ref);
  }
  const Reference base = split(trimmed(requestUrl));
  if (base.scheme.empty() || !base.authority) return {};

  Reference target;
  target.scheme = base.scheme;
  if (ref.authority) {
    target.authority = ref.authority;
    target.path = removeDotSegments(ref.path);
    target.query = ref.query;
    return compose(target);
  }
  target.authority = base.authority;
  if (ref.path.empty()) {
    target.path = base.path;
    target.query = ref.query ? ref.query : base.query;
  } else if (ref.path[0] == '/') {
    target.path = removeDotSegments(ref.path);
    target.query = ref.query;
  } else {
    const std::string merged = base.path.empty() ? "/" + ref.path
                                                 : base.path.substr(0, base.path.rfind('/') + 1) + ref.path;
    target.path = removeDotSegments(merged);
    target.query = ref.query;
  }
  return compose(target);
}

std::string refusedFileName(std::string_view name) {
  if (name.empty()) return "the name is empty";
  if (name.front() == '/' || name.front() == '\\') return "the name is an absolute path";
  size_t start = 0;
  for (;;) {
    const size_t end = name.find_first_of("/\\", start);
    const std::string_view part = name.substr(start, end == std::string_view::npos ? name.npos : end - start);
    if (part.empty() || part == "." || part == "..") return "the name does not stay inside the folder";
    if (end == std::string_view::npos) return {};
    start = end + 1;
  }
}

std::string localPath(std::string_view folder, std::string_view name) {
  std::string out = sys::normalizeSeparators(folder);
  if (out.empty() || out.back() != '/') out += '/';
  return out + sys::normalizeSeparators(name);
}

int64_t contentRangeStart(std::string_view value) {
  value = trimmed(value);
  constexpr std::string_view kUnit = "bytes";
  if (value.size() < kUnit.size()) return -1;
  for (size_t i = 0; i < kUnit.size(); ++i) {
    const char c = value[i];
    if ((c | 0x20) != kUnit[i]) return -1;
  }
  value.remove_prefix(kUnit.size());
  const size_t digitsAt = value.find_first_not_of(' ');
  if (digitsAt == 0 || digitsAt == std::string_view::npos) return -1;
  value.remove_prefix(digitsAt);
  int64_t start = 0;
  size_t digits = 0;
  while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9') {
    // More digits than a 64-bit count holds cannot be a position in a file.
    if (digits == 18) return -1;
    start = start * 10 + (value[digits] - '0');
    ++digits;
  }
  if (digits == 0 || digits == value.size() || value[digits] != '-') return -1;
  return start;
}

void deferRelease(tvSmartPtr<> object) {
  if (tvCGarbageCollector* collector = tvCGarbageCollector::Existing()) collector->Defer(std::move(object));
}

LibraryLockGuard::LibraryLockGuard() {
  if (cpCQoS* manager = cpCQoS::Instance()) {
    lock_ = manager->Lock();
    if (lock_) lock_->lock();
  }
}

LibraryLockGuard::~LibraryLockGuard() {
  if (lock_) lock_->unlock();
}

}  // namespace directroute
