// Text conversions between UTF-8, UTF-16 and the system code page, and the
// small text rules every part shares.
//
// The system code page is UTF-8 here, so "system" text and UTF-8 text are the same
// bytes; a round trip through UTF-16 still replaces ill-formed sequences with
// U+FFFD, as a code-page conversion would.
#pragma once

#include <string>
#include <string_view>

namespace sys {

// The text without the ASCII white space (space, tab, CR, LF, vertical tab,
// form feed) at either end.
std::string_view trimmed(std::string_view text);

// Appends the UTF-8 bytes of a code point (at most U+10FFFF).
void appendUtf8(std::string& out, char32_t codePoint);

std::u16string utf8ToUtf16(std::string_view text);
std::string utf16ToUtf8(std::u16string_view text);

std::u16string systemToUtf16(std::string_view text);
std::string utf16ToSystem(std::u16string_view text);

}  // namespace sys
