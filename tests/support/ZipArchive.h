// A test helper that writes zip archives byte by byte, so that tests can make the
// entries no well-behaved archiver writes: names that climb out with "..",
// absolute and drive-prefixed names, backslashes, links, wrong CRCs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/ExecutableImages.h"

namespace testsupport {

inline uint32_t crc32Of(const std::string& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

struct ZipEntry {
  std::string name;
  std::string data;
  uint32_t unixMode = 0100644;  // 0: made on DOS/Windows, no Unix mode recorded
  bool badCrc = false;
  uint32_t dosAttributes = 0;
};

// Stored (uncompressed) entries, dated 2020-01-02 03:04:06 local time.
inline std::string zipArchive(const std::vector<ZipEntry>& entries) {
  const uint32_t dosTime = (3u << 11) | (4u << 5) | (6u / 2);
  const uint32_t dosDate = ((2020u - 1980u) << 9) | (1u << 5) | 2u;
  std::string out;
  std::string central;
  for (const ZipEntry& e : entries) {
    const uint32_t crc = crc32Of(e.data) ^ (e.badCrc ? 1u : 0u);
    const uint32_t offset = static_cast<uint32_t>(out.size());
    // The fields the local header and the central record share, from the
    // version needed to the extra field's length.
    const auto common = [&](std::string& to) {
      append16(to, 10);
      append16(to, 0x0800);  // names are UTF-8
      append16(to, 0);       // stored
      append16(to, dosTime);
      append16(to, dosDate);
      append32(to, crc);
      append32(to, static_cast<uint32_t>(e.data.size()));
      append32(to, static_cast<uint32_t>(e.data.size()));
      append16(to, static_cast<uint32_t>(e.name.size()));
      append16(to, 0);
    };
    append32(out, 0x04034B50);
    common(out);
    out += e.name;
    out += e.data;

    append32(central, 0x02014B50);
    append16(central, e.unixMode != 0 ? (3u << 8) | 30u : 20u);
    common(central);
    append16(central, 0);  // comment length
    append16(central, 0);  // disk number
    append16(central, 0);  // internal attributes
    append32(central, (e.unixMode << 16) | e.dosAttributes);
    append32(central, offset);
    central += e.name;
  }
  const uint32_t centralOffset = static_cast<uint32_t>(out.size());
  out += central;
  append32(out, 0x06054B50);
  append16(out, 0);
  append16(out, 0);
  append16(out, static_cast<uint32_t>(entries.size()));
  append16(out, static_cast<uint32_t>(entries.size()));
  append32(out, static_cast<uint32_t>(central.size()));
  append32(out, centralOffset);
  append16(out, 0);
  return out;
}

}  // namespace testsupport
