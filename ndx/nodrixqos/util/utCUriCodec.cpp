#include "ndx/nodrixqos/util/utCUriCodec.h"

#include <cstring>
#include <string>

namespace {

bool unreserved(unsigned char c) {
  return c == '*' || c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == '@' ||
         (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z');
}

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Hands the result out as zero-terminated text: the length up to its first zero,
// and a copy with its terminator when a buffer is given.
tvStatus deliver(const std::string& result, char* out, int32_t* outLength) {
  const size_t length = std::strlen(result.c_str());
  if (outLength) *outLength = static_cast<int32_t>(length);
  if (out) {
    std::memcpy(out, result.c_str(), length);
    out[length] = '\0';
  }
  return ST_UT_OK;
}

tvStatus encode(const char* text, bool keepEscapes, char* out, int32_t* outLength) {
  if (!text || text[0] == '\0') return ST_UT_FAIL;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string result;
  for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if (unreserved(*p)) {
      result.push_back(static_cast<char>(*p));
    } else if (keepEscapes && *p == '%' && hexValue(p[1]) >= 0 && hexValue(p[2]) >= 0) {
      // The terminator is no hex digit, so p[2] is only read when p[1] exists.
      result.append(reinterpret_cast<const char*>(p), 3);
      p += 2;
    } else {
      result.push_back('%');
      result.push_back(kHex[*p >> 4]);
      result.push_back(kHex[*p & 0x0F]);
    }
  }
  return deliver(result, out, outLength);
}

}  // namespace

tvStatus utCUriCodec::Decode(const char* text, char* out, int32_t* outLength) {
  if (!text || text[0] == '\0') return ST_UT_FAIL;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  const size_t n = std::strlen(text);
  std::string result;
  result.reserve(n);
  size_t i = 0;
  // An escape needs two bytes after the '%', so a '%' in the last two positions
  // is never decoded.
  while (i + 2 < n) {
    const int high = bytes[i] == '%' ? hexValue(bytes[i + 1]) : -1;
    const int low = high >= 0 ? hexValue(bytes[i + 2]) : -1;
    if (low >= 0) {
      result.push_back(static_cast<char>(high * 16 + low));
      i += 3;
    } else {
      result.push_back(static_cast<char>(bytes[i]));
      ++i;
    }
  }
  result.append(text + i, n - i);
  return deliver(result, out, outLength);
}

tvStatus utCUriCodec::Encode(const char* text, char* out, int32_t* outLength) {
  return encode(text, false, out, outLength);
}

tvStatus utCUriCodec::EncodeKeepingEscapes(const char* text, char* out, int32_t* outLength) {
  return encode(text, true, out, outLength);
}
