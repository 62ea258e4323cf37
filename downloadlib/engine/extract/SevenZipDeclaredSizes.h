// A look at the sizes a 7z archive declares before the archive reader sees it.
//
// The reader allocates the whole unpacked size of an encoded header, and sizes
// some buffers from the folders' declared unpacked sizes, before it has decoded a
// byte. A few hundred hostile bytes can so ask for gigabytes. This walks the
// archive's start header and the streams information of its next header (encoded
// or plain) and reports whether every declared unpacked size stays within the
// limits. It reads only within the given bytes; whatever it cannot follow it
// leaves to the reader, which refuses malformed archives itself.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sevenzip {

struct SizeLimits {
  uint64_t encodedHeader;  // the unpacked size of an encoded header
  uint64_t folder;         // any one unpacked stream of a folder
};

// Limits far above any real engine archive: headers of a few thousand entries take
// kilobytes, and an engine's largest file tens of megabytes.
inline constexpr SizeLimits kEngineArchiveLimits{64u << 20, 1u << 30};

// False when the archive declares an unpacked size above the limits.
bool DeclaredSizesWithin(const uint8_t* data, size_t size, const SizeLimits& limits);

}  // namespace sevenzip
