#include "downloadlib/engine/extract/SevenZipDeclaredSizes.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "sys/ByteOrder.h"

namespace sevenzip {
namespace {

// Property ids of the 7z header.
enum : uint8_t {
  kEnd = 0x00,
  kHeader = 0x01,
  kArchiveProperties = 0x02,
  kAdditionalStreamsInfo = 0x03,
  kMainStreamsInfo = 0x04,
  kPackInfo = 0x06,
  kUnpackInfo = 0x07,
  kSize = 0x09,
  kCrc = 0x0A,
  kFolder = 0x0B,
  kCodersUnpackSize = 0x0C,
  kEncodedHeader = 0x17,
};

constexpr size_t kStartHeaderSize = 32;
constexpr uint64_t kMaxCodersPerFolder = 64;

// A bounded cursor over the header bytes: every read fails past the end.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  std::optional<uint8_t> Byte() {
    if (at_ >= size_) return std::nullopt;
    return data_[at_++];
  }
  bool Skip(uint64_t n) {
    if (n > size_ - at_) return false;
    at_ += static_cast<size_t>(n);
    return true;
  }
  // The 7z variable-length number: the leading one bits of the first byte count
  // the little-endian bytes that follow; its remaining bits are the high part.
  std::optional<uint64_t> Number() {
    const std::optional<uint8_t> first = Byte();
    if (!first) return std::nullopt;
    uint64_t value = 0;
    uint8_t mask = 0x80;
    for (int i = 0; i < 8; ++i, mask >>= 1) {
      if ((*first & mask) == 0) return value | (static_cast<uint64_t>(*first & (mask - 1)) << (8 * i));
      const std::optional<uint8_t> next = Byte();
      if (!next) return std::nullopt;
      value |= static_cast<uint64_t>(*next) << (8 * i);
    }
    return value;
  }
  size_t Left() const { return size_ - at_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

uint64_t le64(const uint8_t* p) { return sys::getLittleEndian<uint64_t>(p); }

// kTooLarge: a declared size above its limit, or a count or length that the
// header's remaining bytes cannot hold (the reader allocates those before it
// finds that out). kUnreadable: the bytes ran out or hold something not followed.
enum class Verdict { kWithin, kTooLarge, kUnreadable };

bool skipDigests(Reader& r, uint64_t count) {
  const std::optional<uint8_t> allDefined = r.Byte();
  if (!allDefined) return false;
  uint64_t defined = count;
  if (*allDefined == 0) {
    defined = 0;
    for (uint64_t i = 0; i < count; i += 8) {
      const std::optional<uint8_t> bits = r.Byte();
      if (!bits) return false;
      for (int b = 0; b < 8 && i + b < count; ++b) defined += (*bits >> (7 - b)) & 1;
    }
  }
  return defined <= r.Left() / 4 && r.Skip(defined * 4);
}

Verdict skipPackInfo(Reader& r) {
  if (!r.Number()) return Verdict::kUnreadable;  // pack position
  const std::optional<uint64_t> streams = r.Number();
  if (!streams) return Verdict::kUnreadable;
  if (*streams > r.Left()) return Verdict::kTooLarge;
  for (;;) {
    const std::optional<uint8_t> id = r.Byte();
    if (!id) return Verdict::kUnreadable;
    if (*id == kEnd) return Verdict::kWithin;
    if (*id == kSize) {
      for (uint64_t i = 0; i < *streams; ++i)
        if (!r.Number()) return Verdict::kUnreadable;
    } else if (*id == kCrc) {
      if (!skipDigests(r, *streams)) return Verdict::kUnreadable;
    } else {
      return Verdict::kUnreadable;
    }
  }
}

// The folders of an unpack-info record: their coders, then every declared
// unpacked size checked against limit.
Verdict checkUnpackInfo(Reader& r, uint64_t limit) {
  if (r.Byte() != kFolder) return Verdict::kUnreadable;
  const std::optional<uint64_t> folders = r.Number();
  if (!folders) return Verdict::kUnreadable;
  if (*folders > r.Left()) return Verdict::kTooLarge;
  if (r.Byte() != 0) return Verdict::kUnreadable;  // external folders: not followed
  std::vector<uint64_t> outStreams;
  for (uint64_t f = 0; f < *folders; ++f) {
    const std::optional<uint64_t> coders = r.Number();
    if (!coders || *coders == 0) return Verdict::kUnreadable;
    if (*coders > kMaxCodersPerFolder) return Verdict::kTooLarge;
    uint64_t totalIn = 0, totalOut = 0;
    for (uint64_t c = 0; c < *coders; ++c) {
      const std::optional<uint8_t> flags = r.Byte();
      if (!flags || (*flags & 0x80) != 0 || !r.Skip(*flags & 0x0F)) return Verdict::kUnreadable;
      uint64_t in = 1, out = 1;
      if (*flags & 0x10) {
        const std::optional<uint64_t> i = r.Number(), o = r.Number();
        if (!i || !o) return Verdict::kUnreadable;
        if (*i > kMaxCodersPerFolder || *o > kMaxCodersPerFolder) return Verdict::kTooLarge;
        in = *i;
        out = *o;
      }
      if (*flags & 0x20) {
        const std::optional<uint64_t> props = r.Number();
        if (!props) return Verdict::kUnreadable;
        if (!r.Skip(*props)) return Verdict::kTooLarge;
      }
      totalIn += in;
      totalOut += out;
    }
    if (totalOut == 0) return Verdict::kUnreadable;
    const uint64_t bindPairs = totalOut - 1;
    for (uint64_t b = 0; b < bindPairs * 2; ++b)
      if (!r.Number()) return Verdict::kUnreadable;
    if (totalIn < bindPairs) return Verdict::kUnreadable;
    const uint64_t packed = totalIn - bindPairs;
    if (packed > 1)
      for (uint64_t p = 0; p < packed; ++p)
        if (!r.Number()) return Verdict::kUnreadable;
    outStreams.push_back(totalOut);
  }
  if (r.Byte() != kCodersUnpackSize) return Verdict::kUnreadable;
  for (const uint64_t count : outStreams) {
    for (uint64_t i = 0; i < count; ++i) {
      const std::optional<uint64_t> size = r.Number();
      if (!size) return Verdict::kUnreadable;
      if (*size > limit) return Verdict::kTooLarge;
    }
  }
  return Verdict::kWithin;
}

// A streams-info record up to its unpack info; the sub-streams that follow
// declare no size the reader allocates up front.
Verdict checkStreamsInfo(Reader& r, uint64_t limit) {
  std::optional<uint8_t> id = r.Byte();
  if (id == kPackInfo) {
    if (const Verdict v = skipPackInfo(r); v != Verdict::kWithin) return v;
    id = r.Byte();
  }
  if (id == kUnpackInfo) return checkUnpackInfo(r, limit);
  return id ? Verdict::kWithin : Verdict::kUnreadable;
}

Verdict checkPlainHeader(Reader& r, uint64_t limit) {
  std::optional<uint8_t> id = r.Byte();
  if (id == kArchiveProperties) {
    for (;;) {
      const std::optional<uint8_t> type = r.Byte();
      if (!type) return Verdict::kUnreadable;
      if (*type == kEnd) break;
      const std::optional<uint64_t> length = r.Number();
      if (!length || !r.Skip(*length)) return Verdict::kUnreadable;
    }
    id = r.Byte();
  }
  // The main streams follow the end of the additional ones, which is not looked
  // for: only the additional streams' sizes are checked then.
  if (id == kAdditionalStreamsInfo) return checkStreamsInfo(r, limit);
  if (id == kMainStreamsInfo) return checkStreamsInfo(r, limit);
  return Verdict::kWithin;
}

}  // namespace

bool DeclaredSizesWithin(const uint8_t* data, size_t size, const SizeLimits& limits) {
  static constexpr uint8_t kSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
  if (data == nullptr || size < kStartHeaderSize) return true;
  for (size_t i = 0; i < sizeof kSignature; ++i)
    if (data[i] != kSignature[i]) return true;
  const uint64_t offset = le64(data + 12);
  const uint64_t length = le64(data + 20);
  const uint64_t room = size - kStartHeaderSize;
  if (offset >= room || length == 0) return true;
  // A next header said to run past the end is read as far as the bytes go, as the
  // reader does.
  const uint64_t available = std::min(length, room - offset);

  Reader r(data + kStartHeaderSize + offset, static_cast<size_t>(available));
  const std::optional<uint8_t> kind = r.Byte();
  Verdict verdict = Verdict::kWithin;
  if (kind == kEncodedHeader)
    verdict = checkStreamsInfo(r, limits.encodedHeader);
  else if (kind == kHeader)
    verdict = checkPlainHeader(r, limits.folder);
  return verdict != Verdict::kTooLarge;
}

}  // namespace sevenzip
