#include "xml/XMLReferences.h"

#include <cstdint>

#include "sys/Text.h"

namespace {

struct NamedReference {
  std::string_view text;
  char ch;
};

constexpr NamedReference kNamed[] = {
    {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'},
};

// Anything above this can no longer become a valid code point; the value stops
// growing there so that long digit runs cannot overflow.
constexpr uint32_t kCap = 0x110000;

int digitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (!hex) return -1;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A reference to no character (NUL, a surrogate, beyond Unicode) adds nothing.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp == 0 || cp >= kCap || (cp >= 0xD800 && cp <= 0xDFFF)) return;
  sys::appendUtf8(out, static_cast<char32_t>(cp));
}

// Decodes a numeric reference starting at text[i] == '&'. Returns the number of
// bytes consumed, or 0 when no digits follow "&#" / "&#x".
size_t decodeNumeric(std::string_view text, size_t i, std::string& out) {
  size_t p = i + 2;  // after "&#"
  bool hex = false;
  if (p < text.size() && (text[p] == 'x' || text[p] == 'X')) {
    hex = true;
    ++p;
  }
  size_t firstDigit = p;
  uint32_t value = 0;
  while (p < text.size()) {
    int d = digitValue(text[p], hex);
    if (d < 0) break;
    value = value * (hex ? 16 : 10) + static_cast<uint32_t>(d);
    if (value > kCap) value = kCap;
    ++p;
  }
  if (p == firstDigit) return 0;
  // The byte after the digits belongs to the reference (normally ";").
  if (p < text.size()) ++p;
  appendUtf8(out, value);
  return p - i;
}

}  // namespace

std::string EncodeReferences(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      case '&':
        out += (i + 1 < text.size() && text[i + 1] == '#') ? "&" : "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string DecodeReferences(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    std::string_view rest = text.substr(i);
    bool named = false;
    for (const NamedReference& ref : kNamed) {
      if (rest.substr(0, ref.text.size()) == ref.text) {
        out += ref.ch;
        i += ref.text.size();
        named = true;
        break;
      }
    }
    if (named) continue;
    if (rest.size() >= 2 && rest[1] == '#') {
      size_t used = decodeNumeric(text, i, out);
      if (used > 0) {
        i += used;
        continue;
      }
    }
    out += '&';
    ++i;
  }
  return out;
}
