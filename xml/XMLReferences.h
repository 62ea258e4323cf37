// The reference codec of the XML reader.
//
// Element names are kept reference-encoded in the tree and every name or value is
// decoded when it is read. Both functions work on bytes: the text stays in
// whatever byte encoding the document has. Any thread; no state.
#pragma once

#include <string>
#include <string_view>

// "&" becomes "&amp;" (unless "#" follows it), and "<", ">", the double quote and
// the apostrophe become "&lt;", "&gt;", "&quot;" and "&apos;"; other bytes pass.
std::string EncodeReferences(std::string_view text);

// Replaces the five named references by their characters. A numeric reference
// ("&#" with decimal digits, or "&#x" / "&#X" with hexadecimal digits) is consumed
// together with the one byte after its digits and becomes the character in UTF-8;
// a number that is no Unicode scalar value (0, a surrogate, above U+10FFFF) yields
// nothing. An ampersand that starts no reference is copied unchanged.
std::string DecodeReferences(std::string_view text);
