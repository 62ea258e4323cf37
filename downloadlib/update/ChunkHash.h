// The chunk hash that guards engine update archives: the MD4 digest of every
// 1 MiB chunk of the data in order, followed by the MD4 digest of those digests
// concatenated, 16 x (n + 1) bytes for n chunks. Any thread; no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

inline constexpr size_t kHashChunkSize = 1048576;

// The hash list of data (one chunk digest per started 1 MiB, then the digest of the
// list). Empty data gives no chunk and only the digest of the empty list.
std::vector<uint8_t> ComputeChunkHash(std::span<const uint8_t> data);

// True when the first hashData.size() bytes of data's hash list equal hashData.
// Empty hash data matches everything; hash data longer than the list is a mismatch.
bool ChunkHashMatches(std::span<const uint8_t> data, std::span<const uint8_t> hashData);
