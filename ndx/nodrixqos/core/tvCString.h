// The network stack's narrow (byte) string.
//
// Texts of up to 3 bytes live in an inline buffer, longer ones in a heap buffer
// the string owns, so short header tokens and separators cost no allocation. The
// text is always zero-terminated. Assigning from a zero-terminated source stops at
// its first zero; assigning bytes keeps the given length.
//
// An assignment of more than 3 bytes reuses the heap buffer when the current
// length is at least the new length; the buffer's real size is not kept, so a
// string that shrank and grows again gets a new buffer.
//
// Not thread-safe: a string belongs to the thread that uses it (the library
// worker thread for everything in the network stack).
#pragma once

#include <cstdint>

class tvCString {
 public:
  // Largest count that Substring copies; a larger count yields an empty string.
  static constexpr int32_t kMaxSubstring = 0x100000;

  // An empty string.
  tvCString();
  // A copy of text up to its first zero; null gives an empty string.
  tvCString(const char* text);  // NOLINT(google-explicit-constructor): texts convert, as std::string does
  // A string of the single character ch (empty when ch is zero).
  explicit tvCString(char ch);
  // Copies length and bytes; a long source gets its own heap copy.
  tvCString(const tvCString& other);
  // Takes over the other string's storage and leaves it empty.
  tvCString(tvCString&& other) noexcept;
  virtual ~tvCString();

  // Assigns the other string's characters up to its first zero.
  tvCString& operator=(const tvCString& other);
  // Takes over the other string's storage and leaves it empty.
  tvCString& operator=(tvCString&& other) noexcept;
  tvCString& operator=(const char* text);

  // Assigns text up to its first zero. A null text or one whose first byte is zero
  // empties the string and frees its heap buffer. The text may point into this
  // string.
  void Assign(const char* text);
  // Assigns length bytes. A null pointer, a negative length or a first byte of
  // zero empties the string.
  void Assign(const char* bytes, int32_t length);
  // Assigns the other string's characters up to its first zero.
  void Assign(const tvCString& other);

  // Appends text up to its first zero; a null text changes nothing. Whenever the
  // result is longer than 3 bytes a new heap buffer is allocated.
  void Append(const char* text);
  // Appends length bytes; a null pointer or a length of 0 or less changes nothing.
  void Append(const char* bytes, int32_t length);
  // Appends the other string's characters up to its first zero.
  void Append(const tvCString& other);

  // The zero-terminated characters, valid until the string is next changed.
  const char* c_str() const { return length_ > kInlineMax ? storage_.heap : storage_.inline_; }
  int32_t Length() const { return length_; }
  bool IsEmpty() const { return length_ == 0; }
  // True when the characters sit in the inline buffer (length 3 or less).
  bool IsInline() const { return length_ <= kInlineMax; }

  // Turns the ASCII capitals 'A' to 'Z' into small letters; every other byte,
  // including those of multi-byte characters, stays as it is.
  void ToLower();
  // Compares the characters with text byte by byte, as strcmp does: less than,
  // equal to or greater than zero. A null text compares as an empty one.
  int Compare(const char* text) const;
  // True when both strings hold the same characters.
  bool Equals(const tvCString& other) const;
  bool operator==(const tvCString& other) const { return Equals(other); }

  // A new string of up to count bytes from offset start. A start beyond the length
  // (or negative), or a count above kMaxSubstring (or negative), gives an empty
  // string; otherwise the count is cut to what the string holds after start.
  tvCString Substring(int32_t start, int32_t count) const;
  // The offset of the first occurrence of text at or after offset from, or -1
  // when there is none, text is null, or from is negative or beyond the length.
  int32_t Find(const char* text, int32_t from = 0) const;

 private:
  static constexpr int32_t kInlineMax = 3;

  // Frees a heap buffer and leaves the string empty with zeroed storage.
  void Clear();
  void AssignRaw(const char* source, int32_t length);
  void AppendRaw(const char* source, int32_t length);

  int32_t length_ = 0;
  // Inline characters with their zero, or the owned heap buffer when the length
  // is above 3.
  union Storage {
    char inline_[kInlineMax + 1];
    char* heap;
  } storage_{};
};
