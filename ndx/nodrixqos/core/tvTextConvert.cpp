#include "ndx/nodrixqos/core/tvTextConvert.h"

#include <string>
#include <string_view>

#include "sys/Text.h"

namespace {

std::string_view view(const tvCString& text) { return {text.c_str(), static_cast<size_t>(text.Length())}; }

}  // namespace

// The result is built apart from source before it is assigned, so target may be
// source itself.
tvStatus tvUtf8ToAnsi(const tvCString& source, tvCString& target) {
  const std::string converted = sys::utf16ToSystem(sys::utf8ToUtf16(view(source)));
  target.Assign(converted.c_str());
  return ST_CP_OK;
}

tvStatus tvAnsiToUtf8(const tvCString& source, tvCString& target) {
  const std::string converted = sys::utf16ToUtf8(sys::systemToUtf16(view(source)));
  target.Assign(converted.c_str());
  return ST_CP_OK;
}
