/*
 * Hashes data chunk by chunk into one preallocated list, then closes the list with a digest over
 * the digests before it; matching recomputes that list and compares its beginning.
 */
#include "downloadlib/update/ChunkHash.h"

#include <algorithm>

#include "downloadlib/update/ctCMD4.h"

std::vector<uint8_t> ComputeChunkHash(std::span<const uint8_t> data) {
  // Rounds up, so a partial last chunk counts: 1048577 bytes give 2 chunks and a 48-byte list.
  const size_t chunks = (data.size() + kHashChunkSize - 1) / kHashChunkSize;
  std::vector<uint8_t> list((chunks + 1) * ctCMD4::kDigestSize);
  ctCMD4 md4;
  for (size_t i = 0; i < chunks; ++i) {
    std::span<const uint8_t> chunk = data.subspan(i * kHashChunkSize, std::min(kHashChunkSize, data.size() - i * kHashChunkSize));
    md4.Update(chunk.data(), chunk.size());
    md4.Finish(list.data() + i * ctCMD4::kDigestSize);
  }
  md4.Update(list.data(), chunks * ctCMD4::kDigestSize);
  md4.Finish(list.data() + chunks * ctCMD4::kDigestSize);
  return list;
}

bool ChunkHashMatches(std::span<const uint8_t> data, std::span<const uint8_t> hashData) {
  if (hashData.empty()) return true;
  std::vector<uint8_t> list = ComputeChunkHash(data);
  // Keeps std::equal from reading past the end of the computed list.
  if (hashData.size() > list.size()) return false;
  return std::equal(hashData.begin(), hashData.end(), list.begin());
}
