#include "ndx/nodrixqos/util/utCUriCodec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

enum class Op { Encode, Decode, EncodeKeepingEscapes };

// The two-call pattern: length first, then the text into a buffer of length + 1.
std::string run(Op op, const std::string& text) {
  utCUriCodec codec;
  const auto call = [&](char* out, int32_t* length) {
    switch (op) {
      case Op::Encode:
        return codec.Encode(text.c_str(), out, length);
      case Op::Decode:
        return codec.Decode(text.c_str(), out, length);
      case Op::EncodeKeepingEscapes:
        break;
    }
    return codec.EncodeKeepingEscapes(text.c_str(), out, length);
  };
  int32_t length = -1;
  tvStatus first = call(nullptr, &length);
  EXPECT_EQ(first, ST_UT_OK);
  std::vector<char> buffer(static_cast<size_t>(length) + 1, 'x');
  int32_t again = -1;
  tvStatus second = call(buffer.data(), &again);
  EXPECT_EQ(second, ST_UT_OK);
  EXPECT_EQ(again, length) << "both calls report the same length";
  EXPECT_EQ(buffer[static_cast<size_t>(length)], '\0');
  return std::string(buffer.data(), static_cast<size_t>(length));
}

struct Case {
  Op op;
  std::string in;
  std::string out;
};

class UriCodecCases : public ::testing::TestWithParam<Case> {};

TEST_P(UriCodecCases, GivesTheExpectedText) {
  const Case& c = GetParam();
  EXPECT_EQ(run(c.op, c.in), c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UriCodecCases,
    ::testing::Values(
        Case{Op::Encode, "a b/c", "a%20b%2Fc"},                       // space and slash are encoded
        Case{Op::Encode, "A-Z_0.9*+", "A-Z_0.9*+"},                   // unreserved bytes stay
        Case{Op::Encode, "x@y", "x@y"},                               // so does the commercial at
        Case{Op::Encode, "\xE4", "%E4"},                              // high bytes in uppercase hex
        Case{Op::Encode, "~!?&=%", "%7E%21%3F%26%3D%25"},             // everything else is encoded
        Case{Op::Decode, "a%41", "aA"},                               // an escape becomes its byte
        Case{Op::Decode, "%4", "%4"},                                 // too short to be an escape
        Case{Op::Decode, "x%zz", "x%zz"},                             // not hex: copied literally
        Case{Op::Decode, "%e4", "\xE4"},                              // lowercase hex is accepted
        Case{Op::Decode, "%41%", "A%"},                               // a trailing '%' stays
        Case{Op::Decode, "ab%4", "ab%4"},                             // '%' in the last two places stays
        Case{Op::Decode, "a+b", "a+b"},                               // '+' is not a space
        Case{Op::Decode, "ab%00cd", "ab"},                            // a decoded zero ends the text
        Case{Op::Decode, "%2541", "%41"},                             // decoding is one pass
        Case{Op::EncodeKeepingEscapes, "a%20b", "a%20b"},             // an escape already made stays
        Case{Op::EncodeKeepingEscapes, "%e4%C3%a9", "%e4%C3%a9"},     // in either case, side by side
        Case{Op::EncodeKeepingEscapes, "a b%2", "a%20b%252"},         // a cut escape is a literal '%'
        Case{Op::EncodeKeepingEscapes, "%zz%", "%25zz%25"},           // so is one without hex digits
        Case{Op::EncodeKeepingEscapes, "100%", "100%25"},             // and a '%' at the very end
        Case{Op::EncodeKeepingEscapes, "~/\xE4", "%7E%2F%E4"}));      // the rest is encoded as before

TEST(UriCodec, EmptyOrMissingTextFailsAndWritesNothing) {
  utCUriCodec codec;
  int32_t length = 77;
  char buffer[4] = {'k', 'k', 'k', 'k'};
  EXPECT_EQ(codec.Encode("", buffer, &length), ST_UT_FAIL);
  EXPECT_EQ(codec.Decode(nullptr, buffer, &length), ST_UT_FAIL);
  EXPECT_EQ(codec.EncodeKeepingEscapes("", buffer, &length), ST_UT_FAIL);
  EXPECT_EQ(length, 77);
  EXPECT_EQ(buffer[0], 'k');
}

TEST(UriCodec, EncodeThenDecodeGivesBackEveryNonZeroByte) {
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(run(Op::Decode, run(Op::Encode, all)), all);
}

}  // namespace
