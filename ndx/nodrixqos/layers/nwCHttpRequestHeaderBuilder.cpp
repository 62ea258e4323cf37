/*
 * Turns collected settings into request text: entries are stored unencoded, and encoding happens
 * only while the head is built. The concrete builders fix the line order by calling the append
 * helpers in turn. The written and target flags on the stored entries are what keep a header from
 * appearing twice and the request path from appearing as a header line.
 */
#include "ndx/nodrixqos/layers/nwCHttpRequestHeaderBuilder.h"

#include <cstring>
#include <string_view>

#include "ndx/nodrixqos/core/tvTextConvert.h"
#include "ndx/nodrixqos/layers/nwCHttpGETHeaderBuilder.h"
#include "ndx/nodrixqos/layers/nwCHttpPOSTHeaderBuilder.h"
#include "ndx/nodrixqos/util/utCUriCodec.h"

namespace {

// Folds ASCII letters by hand, so the result does not depend on the locale; other bytes must match
// exactly.
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A case-sensitive prefix test: "GETX" counts as a target, "get" does not.
bool isTargetName(const char* name) {
  return std::strncmp(name, "GET", 3) == 0 || std::strncmp(name, "POST", 4) == 0;
}

enum class Escapes { Encode, Keep };

// URL text (path segments, query names and values) keeps the escapes it already
// holds; header values are encoded whole.
std::string percentEncode(const char* text, Escapes escapes = Escapes::Encode) {
  utCUriCodec codec;
  const auto encode = [&](char* out, int32_t* length) {
    return escapes == Escapes::Keep ? codec.EncodeKeepingEscapes(text, out, length) : codec.Encode(text, out, length);
  };
  int32_t length = 0;
  // The first pass, with a null buffer, only asks for the encoded length; the second fills a
  // buffer of that size plus one byte. A failure or a zero length gives an empty string.
  if (tvFailed(encode(nullptr, &length)) || length <= 0) return {};
  std::string out(static_cast<size_t>(length) + 1, '\0');
  encode(out.data(), &length);
  out.resize(static_cast<size_t>(length));
  return out;
}

}  // namespace

nwCHttpRequestHeaderBuilder* CreateHeaderBuilder(int32_t type) {
  switch (type) {
    case kHttpRequestGet:
      return new nwCHttpGETHeaderBuilder();
    case kHttpRequestPost:
      return new nwCHttpPOSTHeaderBuilder();
    default:
      return nullptr;
  }
}

// The pointer refers into headers_, so it must not be kept across a SetHeader call that appends an
// entry.
nwCHttpRequestHeaderBuilder::HeaderEntry* nwCHttpRequestHeaderBuilder::FindHeader(const char* name) {
  for (HeaderEntry& e : headers_) {
    if (sameName(e.name.c_str(), name)) return &e;
  }
  return nullptr;
}

void nwCHttpRequestHeaderBuilder::SetHeader(const char* name, const char* value) {
  if (!name) return;
  if (!value) value = "";
  const bool target = isTargetName(name);
  tvCString stored(value);
  if (target) {
    // "/a/b?x=1&y=2" stores "/a/b" as the target and adds the parameters x=1 and y=2.
    if (const char* question = std::strchr(value, '?')) {
      stored.Assign(value, static_cast<int32_t>(question - value));
      ParseQuery(question + 1);
    }
  }
  // Only the value changes; the entry keeps its position, its original spelling of the name and
  // its flags.
  if (HeaderEntry* existing = FindHeader(name)) {
    existing->value = stored;
    return;
  }
  headers_.push_back({tvCString(name), std::move(stored), false, target});
}

void nwCHttpRequestHeaderBuilder::ParseQuery(const char* text) {
  std::string_view rest(text);
  while (true) {
    const size_t amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    const size_t eq = piece.find('=');
    // A piece without "=" is dropped, and only the first "=" splits: "a=1&b&c=2=3" gives a=1 and
    // c="2=3".
    if (eq != std::string_view::npos) {
      const std::string name(piece.substr(0, eq));
      const std::string value(piece.substr(eq + 1));
      SetQueryParameter(name.c_str(), value.c_str());
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
}

void nwCHttpRequestHeaderBuilder::SetQueryParameter(const char* name, const char* value) {
  if (!name) return;
  if (!value) value = "";
  for (QueryEntry& q : query_) {
    if (sameName(q.name.c_str(), name)) {
      q.value = value;
      return;
    }
  }
  query_.push_back({tvCString(name), tvCString(value)});
}

std::string nwCHttpRequestHeaderBuilder::RequestTarget() {
  // A GET entry wins over a POST entry, whichever builder is asking.
  HeaderEntry* entry = FindHeader("GET");
  if (!entry) entry = FindHeader("POST");
  tvCString path(entry ? entry->value.c_str() : "/");
  if (entry) entry->written = true;
  // Percent-encoding works on bytes, so the path has to be UTF-8 before its segments are encoded.
  tvAnsiToUtf8(path, path);

  std::string target;
  std::string_view rest(path.c_str());
  while (!rest.empty()) {
    // Segments are encoded one at a time so that the separating slashes stay literal. Empty
    // segments add nothing: "//a b//c" becomes "/a%20b/c".
    const size_t slash = rest.find('/');
    const std::string segment(rest.substr(0, slash));
    if (!segment.empty()) {
      target.append("/");
      target.append(percentEncode(segment.c_str(), Escapes::Keep));
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (target.empty()) target.push_back('/');

  for (size_t i = 0; i < query_.size(); ++i) {
    target.append(i == 0 ? "?" : "&");
    target.append(percentEncode(query_[i].name.c_str(), Escapes::Keep));
    target.append("=");
    target.append(percentEncode(query_[i].value.c_str(), Escapes::Keep));
  }
  return target;
}

void nwCHttpRequestHeaderBuilder::AppendHeaderLine(std::string& out, const std::string& name,
                                                   const std::string& value) {
  out += name;
  out += ": ";
  out += value;
  out += "\r\n";
}

void nwCHttpRequestHeaderBuilder::AppendDefaultOrUser(std::string& out, const char* name,
                                                      const std::string& defaultValue) {
  // The line uses the spelling passed in, so a user entry "accept" goes out as "Accept". A user
  // entry with an empty value still displaces the default.
  if (HeaderEntry* user = FindHeader(name); user && !user->target) {
    // A user header goes out once: a second build leaves it out.
    if (user->written) return;
    user->written = true;
    AppendHeaderLine(out, name, user->value.c_str());
  } else if (!defaultValue.empty()) {
    AppendHeaderLine(out, name, defaultValue);
  }
}

void nwCHttpRequestHeaderBuilder::AppendExtraHeaders(std::string& out) {
  for (HeaderEntry& e : headers_) {
    // Entries already sent in a default position are marked written, so this skip prevents a
    // second line for them.
    if (e.written || e.target) continue;
    e.written = true;
    // A Cookie, and an If-Range validator (a quoted entity tag or a date, matched
    // byte for byte by the server), go out as stored.
    const bool raw = std::strcmp(e.name.c_str(), "Cookie") == 0 || std::strcmp(e.name.c_str(), "If-Range") == 0;
    AppendHeaderLine(out, e.name.c_str(), raw ? std::string(e.value.c_str()) : percentEncode(e.value.c_str()));
  }
}
