/*
 * Checks the MD4 digest against known values and the chunk hash list built from it. The list tests
 * recompute each digest with ctCMD4 directly, so they rest on the digest tests before them.
 * Together they fix how data is cut into chunks, what the closing digest covers, and how a shorter
 * or longer published list is compared.
 */
#include "downloadlib/update/ctCMD4.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "downloadlib/update/ChunkHash.h"

namespace {

std::string hex(const uint8_t* bytes, size_t n) {
  std::string out;
  // Two hex digits and the terminator that snprintf writes.
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    out += two;
  }
  return out;
}

std::string md4(const std::string& message) {
  ctCMD4 digest;
  digest.Update(message.data(), message.size());
  uint8_t out[ctCMD4::kDigestSize];
  digest.Finish(out);
  return hex(out, sizeof out);
}

TEST(ctCMD4, MatchesTheTestSuiteOfRfc1320) {
  EXPECT_EQ(md4(""), "31d6cfe0d16ae931b73c59d7e0c089c0");
  EXPECT_EQ(md4("a"), "bde52cb31de33e46245e05fbdbd6fb24");
  EXPECT_EQ(md4("abc"), "a448017aaf21d8525fc10ae87aa6729d");
  EXPECT_EQ(md4("message digest"), "d9130a8164549fe818874806e1c7014b");
  EXPECT_EQ(md4("abcdefghijklmnopqrstuvwxyz"), "d79e1c308aa5bbcdeea8ed63df412da9");
  EXPECT_EQ(md4("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
            "043f8582f241db351ce627e153e7f0e4");
  EXPECT_EQ(md4("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
            "e33b4ddc9c38f2199c3e7b164fcc0536");
}

TEST(ctCMD4, PiecewiseUpdatesAcrossBlockAndPaddingBoundariesGiveTheSameDigest) {
  // MD4 pads with at least one byte and an 8-byte length in 64-byte blocks. So 55 bytes still fit
  // one block (55 + 1 + 8 = 64) while 56 need a second, and 119 and 120 are the same edge one
  // block later.
  for (size_t length : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 200u}) {
    std::string message;
    for (size_t i = 0; i < length; ++i) message += static_cast<char>('a' + i % 26);
    for (size_t split : {1u, 7u, 63u, 64u}) {
      ctCMD4 digest;
      for (size_t at = 0; at < message.size(); at += split) {
        // The last piece may be shorter: 65 bytes in pieces of 64 end with a piece of 1.
        digest.Update(message.data() + at, std::min(split, message.size() - at));
      }
      uint8_t out[ctCMD4::kDigestSize];
      digest.Finish(out);
      EXPECT_EQ(hex(out, sizeof out), md4(message)) << length << " in pieces of " << split;
    }
  }
}

TEST(ctCMD4, FinishStartsANewMessage) {
  ctCMD4 digest;
  uint8_t out[ctCMD4::kDigestSize];
  digest.Update("xyz", 3);
  digest.Finish(out);
  digest.Update("abc", 3);
  digest.Finish(out);
  // This is the digest of "abc" alone, so nothing of "xyz" was carried over.
  EXPECT_EQ(hex(out, sizeof out), "a448017aaf21d8525fc10ae87aa6729d");
}

std::vector<uint8_t> bytes(size_t n) {
  std::vector<uint8_t> data(n);
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 131 + (i >> 11));
  return data;
}

std::vector<uint8_t> digestOf(std::span<const uint8_t> data) {
  ctCMD4 digest;
  digest.Update(data.data(), data.size());
  std::vector<uint8_t> out(ctCMD4::kDigestSize);
  digest.Finish(out.data());
  return out;
}

TEST(ChunkHash, ListsOneDigestPerStartedMebibyteThenTheDigestOfTheList) {
  const struct {
    size_t length;
    size_t listBytes;
  } cases[] = {{10, 32}, {kHashChunkSize, 32}, {kHashChunkSize + 1, 48}, {2 * kHashChunkSize, 48}};
  for (const auto& c : cases) {
    const std::vector<uint8_t> data = bytes(c.length);
    const std::vector<uint8_t> list = ComputeChunkHash(data);
    ASSERT_EQ(list.size(), c.listBytes) << c.length;
    // Leaves out the closing digest: 48 / 16 - 1 = 2 chunks.
    const size_t chunks = list.size() / 16 - 1;
    for (size_t i = 0; i < chunks; ++i) {
      const size_t from = i * kHashChunkSize;
      // The last chunk ends with the data; for kHashChunkSize + 1 bytes the second one is a single
      // byte.
      const auto chunk = std::span(data).subspan(from, std::min(kHashChunkSize, data.size() - from));
      EXPECT_EQ(std::vector<uint8_t>(list.begin() + 16 * i, list.begin() + 16 * (i + 1)), digestOf(chunk));
    }
    // The closing digest is taken over the chunk digests before it, not over the data.
    EXPECT_EQ(std::vector<uint8_t>(list.end() - 16, list.end()),
              digestOf(std::span(list).first(16 * chunks)));
  }
}

TEST(ChunkHash, ComparesThePublishedLengthOnly) {
  const std::vector<uint8_t> data = bytes(2 * kHashChunkSize);
  const std::vector<uint8_t> list = ComputeChunkHash(data);
  EXPECT_TRUE(ChunkHashMatches(data, list));
  EXPECT_TRUE(ChunkHashMatches(data, {}));  // empty hash data matches everything

  // 16 bytes: the first chunk digest only, so damage in the second chunk passes.
  std::vector<uint8_t> damaged = data;
  // Offset 5 of the second chunk, so the first chunk's digest stays as it was.
  damaged[kHashChunkSize + 5] ^= 1;
  EXPECT_TRUE(ChunkHashMatches(damaged, std::span(list).first(16)));
  EXPECT_FALSE(ChunkHashMatches(damaged, list));
  // Now the first chunk is changed too, and its digest alone is enough to refuse the data.
  damaged[5] ^= 1;
  EXPECT_FALSE(ChunkHashMatches(damaged, std::span(list).first(16)));

  // Hash data longer than the computed list never matches.
  std::vector<uint8_t> longer = list;
  // The list for two chunks has 48 bytes; with 49 the comparison fails although the first 48
  // agree.
  longer.push_back(0);
  EXPECT_FALSE(ChunkHashMatches(data, longer));
}

}  // namespace
