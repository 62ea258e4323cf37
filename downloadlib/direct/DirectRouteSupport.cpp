#include "downloadlib/direct/DirectRouteSupport.h"

#include <algorithm>

#include "sys/Paths.h"
#include "sys/Text.h"

namespace directroute {
namespace {


}  // namespace

namespace {

// Reads the decimal number at the front of *text and removes it; false when
// there is none or it is too long to be a position in a file.
bool takeNumber(std::string_view* text, int64_t* number) {
  size_t digits = 0;
  int64_t value = 0;
  while (digits < text->size() && (*text)[digits] >= '0' && (*text)[digits] <= '9') {
    if (digits == 18) return false;
    value = value * 10 + ((*text)[digits] - '0');
    ++digits;
  }
  if (digits == 0) return false;
  text->remove_prefix(digits);
  *number = value;
  return true;
}

bool takeChar(std::string_view* text, char c) {
  if (text->empty() || text->front() != c) return false;
  text->remove_prefix(1);
  return true;
}

}  // namespace

bool parseContentRange(std::string_view value, ContentRange* range) {
  value = sys::trimmed(value);
  constexpr std::string_view kUnit = "bytes";
  if (value.size() < kUnit.size()) return false;
  for (size_t i = 0; i < kUnit.size(); ++i) {
    if ((value[i] | 0x20) != kUnit[i]) return false;
  }
  value.remove_prefix(kUnit.size());
  const size_t digitsAt = value.find_first_not_of(' ');
  if (digitsAt == 0 || digitsAt == std::string_view::npos) return false;
  value.remove_prefix(digitsAt);
  ContentRange parsed;
  if (!takeNumber(&value, &parsed.first) || !takeChar(&value, '-') || !takeNumber(&value, &parsed.last) ||
      !takeChar(&value, '/')) {
    return false;
  }
  if (!takeChar(&value, '*') && !takeNumber(&value, &parsed.total)) return false;
  if (!value.empty() || parsed.last < parsed.first) return false;
  if (parsed.total >= 0 && parsed.last >= parsed.total) return false;
  *range = parsed;
  return true;
}

std::string rangeValidator(std::string_view etag, std::string_view lastModified) {
  // The value goes out in a request head as it is: one with a line break or
  // another control byte in it (response values arrive percent-decoded) is none.
  const auto usable = [](std::string_view value) {
    return !value.empty() && std::none_of(value.begin(), value.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
  };
  etag = sys::trimmed(etag);
  if (usable(etag) && etag.substr(0, 2) != "W/") return std::string(etag);
  lastModified = sys::trimmed(lastModified);
  return usable(lastModified) ? std::string(lastModified) : std::string();
}

}  // namespace directroute
