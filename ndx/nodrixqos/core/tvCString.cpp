/*
 * Holds a zero-terminated byte string, short text inside the object and longer text in a heap
 * block. length_ alone tells which: above kInlineMax the heap pointer is live and owned, otherwise
 * the inline bytes are. Assignments from text end in AssignRaw and appends in AppendRaw, which
 * pick the form for the new length and set length_ last, because until then it still describes the
 * old buffer.
 */
#include "ndx/nodrixqos/core/tvCString.h"

#include <cstring>
#include <string_view>
#include <utility>

namespace {

int32_t textLength(const char* text) { return static_cast<int32_t>(std::strlen(text)); }

}  // namespace

tvCString::tvCString() = default;

tvCString::tvCString(const char* text) { Assign(text); }

tvCString::tvCString(char ch) {
  storage_.inline_[0] = ch;
  length_ = ch != '\0' ? 1 : 0;
}

tvCString::tvCString(const tvCString& other) : length_(other.length_) {
  if (other.length_ > kInlineMax) {
    storage_.heap = new char[static_cast<size_t>(length_) + 1];
    std::memcpy(storage_.heap, other.storage_.heap, static_cast<size_t>(length_) + 1);
  } else {
    std::memcpy(storage_.inline_, other.storage_.inline_, sizeof storage_.inline_);
  }
}

tvCString::tvCString(tvCString&& other) noexcept : length_(other.length_), storage_(other.storage_) {
  // The heap pointer was copied as it stands, so the source must become empty or both destructors
  // would free the same block.
  other.length_ = 0;
  std::memset(&other.storage_, 0, sizeof other.storage_);
}

tvCString::~tvCString() { Clear(); }

tvCString& tvCString::operator=(const tvCString& other) {
  Assign(other);
  return *this;
}

tvCString& tvCString::operator=(tvCString&& other) noexcept {
  if (this != &other) {
    Clear();
    length_ = std::exchange(other.length_, 0);
    storage_ = other.storage_;
    std::memset(&other.storage_, 0, sizeof other.storage_);
  }
  return *this;
}

tvCString& tvCString::operator=(const char* text) {
  Assign(text);
  return *this;
}

void tvCString::Clear() {
  if (length_ > kInlineMax) delete[] storage_.heap;
  length_ = 0;
  std::memset(&storage_, 0, sizeof storage_);
}

void tvCString::Assign(const char* text) {
  if (text == nullptr || text[0] == '\0') {
    Clear();
    return;
  }
  AssignRaw(text, textLength(text));
}

void tvCString::Assign(const char* bytes, int32_t length) {
  // A zero first byte counts as empty whatever length says; otherwise the caller must supply
  // length readable bytes.
  if (bytes == nullptr || length < 0 || bytes[0] == '\0') {
    Clear();
    return;
  }
  AssignRaw(bytes, length);
}

void tvCString::Assign(const tvCString& other) { Assign(other.c_str()); }

// The source may lie inside this string's own buffer (self-assignment, or a tail
// of the string), so every path reads the source before it frees anything.
void tvCString::AssignRaw(const char* source, int32_t length) {
  const auto size = static_cast<size_t>(length);
  if (length > kInlineMax) {
    // length_ is the only record of the block's size, so the block is reused only for text no
    // longer than the current one. After a heap text shrinks by 40 bytes and stays on the heap,
    // growing it by 20 allocates anew although the old block would hold it.
    if (length_ > kInlineMax && length_ >= length) {
      std::memmove(storage_.heap, source, size);
      storage_.heap[size] = '\0';
    } else {
      char* buffer = new char[size + 1];
      std::memcpy(buffer, source, size);
      buffer[size] = '\0';
      if (length_ > kInlineMax) delete[] storage_.heap;
      storage_.heap = buffer;
    }
  } else {
    // The zero fill supplies the terminator, and the local copy keeps the text while the old block
    // is freed and storage_ is wiped.
    char copy[kInlineMax + 1] = {};
    std::memcpy(copy, source, size);
    if (length_ > kInlineMax) delete[] storage_.heap;
    std::memset(&storage_, 0, sizeof storage_);
    std::memcpy(storage_.inline_, copy, sizeof copy);
  }
  length_ = length;
}

void tvCString::Append(const char* text) {
  if (text == nullptr) return;
  AppendRaw(text, textLength(text));
}

void tvCString::Append(const char* bytes, int32_t length) {
  if (bytes == nullptr || length <= 0) return;
  AppendRaw(bytes, length);
}

void tvCString::Append(const tvCString& other) { Append(other.c_str()); }

void tvCString::AppendRaw(const char* source, int32_t length) {
  if (length == 0) return;
  const int32_t combined = length_ + length;
  if (combined <= kInlineMax) {
    std::memmove(storage_.inline_ + length_, source, static_cast<size_t>(length));
    storage_.inline_[combined] = '\0';
  } else {
    // The old buffer is freed only after the new bytes are in, since they may
    // come from it.
    char* buffer = new char[static_cast<size_t>(combined) + 1];
    std::memcpy(buffer, c_str(), static_cast<size_t>(length_));
    std::memcpy(buffer + length_, source, static_cast<size_t>(length));
    buffer[combined] = '\0';
    if (length_ > kInlineMax) delete[] storage_.heap;
    storage_.heap = buffer;
  }
  length_ = combined;
}

void tvCString::ToLower() {
  char* text = length_ > kInlineMax ? storage_.heap : storage_.inline_;
  for (int32_t i = 0; i < length_; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Only ASCII A to Z, 65 to 90, change: Q is 81 and becomes 113, q.
    if (byte > 64 && byte <= 90) text[i] = static_cast<char>(byte + 32);
  }
}

int tvCString::Compare(const char* text) const { return std::strcmp(c_str(), text != nullptr ? text : ""); }

bool tvCString::Equals(const tvCString& other) const { return Compare(other.c_str()) == 0; }

tvCString tvCString::Substring(int32_t start, int32_t count) const {
  tvCString result;
  // A start equal to length_ is allowed and gives an empty string; a count above kMaxSubstring is
  // refused, not cut down.
  if (start < 0 || start > length_ || count < 0 || count > kMaxSubstring) return result;
  // Subtracting avoids the overflow that start + count could hit. With length_ 5, start 3 and
  // count 4, count becomes 2.
  if (count > length_ - start) count = length_ - start;
  result.Assign(c_str() + start, count);
  return result;
}

int32_t tvCString::Find(const char* text, int32_t from) const {
  // from may equal length_, where only an empty text is found. Searching abcabc for bc from 2
  // gives 4.
  if (text == nullptr || from < 0 || from > length_) return -1;
  const std::string_view haystack(c_str(), static_cast<size_t>(length_));
  const size_t at = haystack.find(text, static_cast<size_t>(from));
  return at == std::string_view::npos ? -1 : static_cast<int32_t>(at);
}
