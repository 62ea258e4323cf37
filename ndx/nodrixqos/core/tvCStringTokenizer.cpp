/*
 * Copies the non-empty pieces of a text in one pass, then hands them out through a cursor.
 */
#include "ndx/nodrixqos/core/tvCStringTokenizer.h"

#include <string_view>

void tvCStringTokenizer::Split(const char* text, char delimiter) {
  tokens_.clear();
  cursor_ = 0;
  if (text == nullptr) return;
  const std::string_view rest(text);
  size_t start = 0;
  while (start < rest.size()) {
    size_t end = rest.find(delimiter, start);
    if (end == std::string_view::npos) end = rest.size();
    if (end > start) tokens_.emplace_back(rest.substr(start, end - start));
    // For "a,,b" start goes 0, 2, 3, 5, storing "a" and "b".
    start = end + 1;
  }
}

const char* tvCStringTokenizer::Next() {
  if (!HasMore()) return nullptr;
  return tokens_[static_cast<size_t>(cursor_++)].c_str();
}
