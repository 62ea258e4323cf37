// The piece check: metainfo that is not one file's is refused whatever its
// bytes, and a failing piece is told at its end with the hashing set back to
// its start.
#include "downloadlib/direct/PieceVerifier.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/downloadlib/direct/TestMetainfo.h"

namespace {

// Fields around the info dictionary are passed over.
std::string metainfoOf(const std::string& bytes, size_t pieceLength) {
  return directtest::metainfoOf("f", bytes, pieceLength, "8:announce3:x:y");
}

const uint8_t* bytesOf(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

TEST(PieceVerifierTest, MetainfoThatIsNotOfTheFileIsRefused) {
  const std::string file(1000, 'a');
  const std::string good = metainfoOf(file, 256);
  ASSERT_TRUE(PieceVerifier::FromMetainfo(good, 1000));
  const struct {
    const char* what;
    std::string metainfo;
    int64_t length;
  } cases[] = {
      {"another length", good, 999},
      {"cut short", good.substr(0, good.size() - 1), 1000},
      {"bytes after it", good + "e", 1000},
      {"a hash missing", "d4:infod6:lengthi1000e12:piece lengthi256e6:pieces60:" + std::string(60, 'h') + "ee", 1000},
      {"a string longer than the text", "d4:infod6:pieces99999:ee", 1000},
      {"a zero piece length", "d4:infod6:lengthi1000e12:piece lengthi0e6:pieces0:ee", 1000},
      {"nesting without end", std::string(100, 'l'), 1000},
      {"an integer too long", "d4:infod6:lengthi99999999999999999999eee", 1000},
      {"nothing", "", 1000},
  };
  for (const auto& c : cases) EXPECT_FALSE(PieceVerifier::FromMetainfo(c.metainfo, c.length)) << c.what;
}

TEST(PieceVerifierTest, AFailingPieceIsToldAtItsEndAndHashingGoesBackToItsStart) {
  std::string file(1000, 'a');
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 7);
  std::optional<PieceVerifier> verifier = PieceVerifier::FromMetainfo(metainfoOf(file, 256), 1000);
  ASSERT_TRUE(verifier);
  std::string damaged = file;
  damaged[600] ^= 1;
  // In uneven deliveries: pieces 0 and 1 pass, piece 2 (512-767) fails.
  EXPECT_EQ(verifier->Feed(bytesOf(damaged), 300), -1);
  EXPECT_EQ(verifier->Feed(bytesOf(damaged) + 300, 500), 2);
  EXPECT_EQ(verifier->Hashed(), 512);
  // The piece again, right this time, and the short last piece.
  EXPECT_EQ(verifier->Feed(bytesOf(file) + 512, 488), -1);
  EXPECT_EQ(verifier->Hashed(), 1000);
  EXPECT_EQ(verifier->RestartAt(700), 512);
  EXPECT_EQ(verifier->Feed(bytesOf(file) + 512, 488), -1);
}

}  // namespace
