// Splits a text at a delimiter character and hands out the pieces in order.
//
// The tokenizer owns copies of the tokens; a pointer from Next stays valid until
// the next Split or the tokenizer's destruction. Not thread-safe: it belongs to
// the thread that uses it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class tvCStringTokenizer {
 public:
  // Drops the previous tokens, then keeps a copy of every maximal run of
  // characters other than delimiter, in order, and starts again at the first.
  // Leading, trailing and repeated delimiters yield no empty tokens; a null or
  // empty text yields none.
  void Split(const char* text, char delimiter);
  // True while Next has a token to hand out.
  bool HasMore() const { return cursor_ < static_cast<int32_t>(tokens_.size()); }
  // The next token, zero-terminated and owned by the tokenizer; null when every
  // token has been handed out.
  const char* Next();

 private:
  std::vector<std::string> tokens_;
  int32_t cursor_ = 0;
};
