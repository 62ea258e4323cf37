// Percent-encoding and -decoding of byte strings, for request texts.
//
// Encode keeps the 68 unreserved bytes (* + - . 0-9 @ A-Z _ a-z) and writes every
// other byte, the slash and the space included, as '%' and two uppercase hex
// digits. Decode turns '%' followed by two hex digits (either case) into the byte
// and copies everything else literally; '+' stays '+'. Results are zero-terminated
// text, so a decoded %00 ends the result. EncodeKeepingEscapes encodes text that
// is already part of a URL: the same, except that an escape already made ('%'
// followed by two hex digits) is copied as it is, so "a%20b" is not sent as
// "a%2520b"; a '%' that starts no escape is still encoded.
//
// Both follow the two-call pattern: call with out null to learn the length, then
// with a buffer of at least length + 1 bytes. A null or empty text fails with
// ST_UT_FAIL and writes nothing.
//
// A plain object; callers create it on the stack. Any thread.
#pragma once

#include <cstdint>

#include "ndx/nodrixqos/core/tvStatus.h"

class utCUriCodec {
 public:
  virtual ~utCUriCodec() = default;

  // slot 0
  virtual tvStatus Decode(const char* text, char* out, int32_t* outLength);
  // slot 1
  virtual tvStatus Encode(const char* text, char* out, int32_t* outLength);

  tvStatus EncodeKeepingEscapes(const char* text, char* out, int32_t* outLength);
};
