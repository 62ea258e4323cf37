/*
 * Finds the version text inside a program image by parsing its bytes, without loading or running
 * it. The first two bytes choose between the PE path and the ELF path. The PE path maps the
 * resource directory to file bytes through the section headers, descends three directory levels to
 * the version resource, then follows keys through its nested blocks. The ELF path scans notes, by
 * section first and by segment after that, and hands the package note's JSON to a small parser.
 * Both read through a bounds-checked reader over borrowed bytes, and a search that fails ends in
 * an empty string.
 */
#include "sys/ExecutableVersion.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "sys/File.h"
#include "sys/Text.h"

namespace sys {
namespace {

// Programs larger than this are not read for their version.
constexpr int64_t kMaxImageSize = 512LL * 1024 * 1024;

// Bounds-checked little- or big-endian reads from the image; every read outside
// it yields nullopt.
class Reader {
 public:
  Reader(std::span<const uint8_t> bytes, bool bigEndian = false) : bytes_(bytes), big_(bigEndian) {}

  std::optional<uint64_t> get(uint64_t offset, int size) const {
    // The offset is tested first so that the subtraction cannot wrap. With 10 bytes, offset 8 and
    // size 4, only 2 bytes remain and the read is refused.
    if (offset > bytes_.size() || static_cast<uint64_t>(size) > bytes_.size() - offset) return std::nullopt;
    uint64_t v = 0;
    for (int i = 0; i < size; ++i) {
      // Takes the most significant byte first in either order. The little-endian bytes 34 12 are
      // visited as 12, then 34, and shift together to 0x1234.
      uint64_t b = bytes_[offset + (big_ ? i : size - 1 - i)];
      v = (v << 8) | b;
    }
    return v;
  }
  std::optional<uint32_t> u16(uint64_t offset) const { return narrow<uint32_t>(get(offset, 2)); }
  std::optional<uint32_t> u32(uint64_t offset) const { return narrow<uint32_t>(get(offset, 4)); }
  std::optional<uint64_t> u64(uint64_t offset) const { return get(offset, 8); }
  size_t size() const { return bytes_.size(); }
  std::span<const uint8_t> bytes() const { return bytes_; }

 private:
  template <typename T>
  static std::optional<T> narrow(std::optional<uint64_t> v) {
    return v ? std::optional<T>(static_cast<T>(*v)) : std::nullopt;
  }

  std::span<const uint8_t> bytes_;
  bool big_;
};

// ---- Windows PE: the version resource ----------------------------------------

constexpr uint32_t kResourceTypeVersion = 16;
constexpr uint32_t kVersionInfoId = 1;

struct PeImage {
  Reader reader;
  uint64_t sectionTable = 0;
  uint32_t sectionCount = 0;

  // The bytes at rva, up to count of them, that the section holding rva has in
  // the file; nullopt when no section holds it.
  std::optional<std::span<const uint8_t>> bytesAt(uint32_t rva, uint32_t count) const {
    for (uint32_t i = 0; i < sectionCount; ++i) {
      uint64_t s = sectionTable + 40ULL * i;
      auto address = reader.u32(s + 12), rawSize = reader.u32(s + 16), rawOffset = reader.u32(s + 20);
      if (!address || !rawSize || !rawOffset) return std::nullopt;
      if (rva < *address || rva - *address >= *rawSize) continue;
      // An rva of 0x5010 in a section at 0x5000 whose data starts at file offset 0x1200 gives
      // 0x1210. The sum is taken in 64 bits because two 32-bit values can overflow 32.
      uint64_t offset = static_cast<uint64_t>(*rawOffset) + (rva - *address);
      if (offset >= reader.size()) return std::nullopt;
      // Trimmed to what remains of the section, the file and the request, so a caller can get
      // fewer bytes than it asked for.
      uint64_t available = std::min<uint64_t>({*rawSize - (rva - *address), reader.size() - offset, count});
      return reader.bytes().subspan(offset, available);
    }
    return std::nullopt;
  }
};

// The resource directory entry with the given id, or the first entry when id is
// absent; returns its OffsetToData field.
std::optional<uint32_t> findResourceEntry(const Reader& r, uint64_t directory, std::optional<uint32_t> id) {
  auto named = r.u16(directory + 12), ids = r.u16(directory + 14);
  if (!named || !ids) return std::nullopt;
  uint32_t total = *named + *ids;
  std::optional<uint32_t> first;
  for (uint32_t i = 0; i < total; ++i) {
    uint64_t entry = directory + 16 + 8ULL * i;
    auto name = r.u32(entry), target = r.u32(entry + 4);
    if (!name || !target) return std::nullopt;
    if (!first) first = *target;
    // A set top bit marks an entry whose name is a string rather than a number, so it cannot match
    // an id. It can still be returned as the first entry.
    if (id && (*name & 0x80000000u) == 0 && *name == *id) return *target;
  }
  return id ? std::nullopt : first;
}

// The bytes of the version resource (type 16, name 1 or else the first, first
// language).
std::optional<std::span<const uint8_t>> versionResource(const PeImage& pe, uint32_t resourceRva, uint32_t resourceSize) {
  auto resources = pe.bytesAt(resourceRva, resourceSize);
  if (!resources) return std::nullopt;
  Reader dir(*resources);
  // Type, name, language: each level must point to a further directory, the
  // last to a data entry.
  auto typeEntry = findResourceEntry(dir, 0, kResourceTypeVersion);
  // The top bit of a target tells a subdirectory from a data entry and is masked off to get the
  // offset: 0x80000018 is the directory at 0x18.
  if (!typeEntry || (*typeEntry & 0x80000000u) == 0) return std::nullopt;
  uint64_t nameDir = *typeEntry & 0x7FFFFFFFu;
  auto nameEntry = findResourceEntry(dir, nameDir, kVersionInfoId);
  if (!nameEntry) nameEntry = findResourceEntry(dir, nameDir, std::nullopt);
  if (!nameEntry || (*nameEntry & 0x80000000u) == 0) return std::nullopt;
  auto languageEntry = findResourceEntry(dir, *nameEntry & 0x7FFFFFFFu, std::nullopt);
  if (!languageEntry || (*languageEntry & 0x80000000u) != 0) return std::nullopt;
  auto dataRva = dir.u32(*languageEntry), dataSize = dir.u32(*languageEntry + 4);
  if (!dataRva || !dataSize) return std::nullopt;
  // Unlike the directory offsets, which count from the start of the resource data, the address in
  // a data entry is relative to the image, so it goes through the section headers again.
  return pe.bytesAt(*dataRva, *dataSize);
}

// One block of a version resource: a length, a value length, a type, a UTF-16
// key, the value and the child blocks, each part aligned to 4 bytes.
struct VersionBlock {
  std::u16string key;
  uint64_t valueOffset = 0;
  uint64_t valueBytes = 0;  // the declared value length in bytes
  bool text = false;
  uint64_t childrenOffset = 0;
  uint64_t end = 0;
};

uint64_t align4(uint64_t v) { return (v + 3) & ~uint64_t{3}; }

// Parses the block at offset, which must end at or before limit. For a child the limit is its
// parent's end, so it cannot reach past it. A key without a terminator inside the block makes the
// parse fail.
std::optional<VersionBlock> readBlock(const Reader& r, uint64_t offset, uint64_t limit) {
  auto length = r.u16(offset), valueLength = r.u16(offset + 2), type = r.u16(offset + 4);
  if (!length || !valueLength || !type || *length < 6 || offset + *length > limit) return std::nullopt;
  VersionBlock b;
  b.end = offset + *length;
  uint64_t p = offset + 6;
  for (;;) {
    if (p + 2 > b.end) return std::nullopt;
    auto ch = r.u16(p);
    p += 2;
    if (*ch == 0) break;
    b.key += static_cast<char16_t>(*ch);
  }
  b.text = *type == 1;
  // This offset and childrenOffset are capped at the block's end, because the padding may be
  // absent and the declared value length may exceed what the block holds.
  b.valueOffset = std::min(align4(p), b.end);
  // Text values declare their length in UTF-16 units, others in bytes, so a text length of 8 means
  // 16 bytes.
  b.valueBytes = b.text ? 2ULL * *valueLength : *valueLength;
  b.childrenOffset = std::min(align4(std::min(b.valueOffset + b.valueBytes, b.end)), b.end);
  return b;
}

// Compares without regard to ASCII case, so a table key stored as 040904b0 matches the 040904B0
// built from the translation.
bool sameKey(const std::u16string& a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i];
    char y = b[i];
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - u'a' + u'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != static_cast<unsigned char>(y)) return false;
  }
  return true;
}

// Walks the path of keys (below the root block) and returns the block found.
std::optional<VersionBlock> queryBlock(const Reader& r, std::initializer_list<std::string_view> path) {
  auto block = readBlock(r, 0, r.size());
  if (!block) return std::nullopt;
  for (std::string_view key : path) {
    std::optional<VersionBlock> found;
    // A readable child is at least 6 bytes long, so p moves forward on each turn. An unreadable
    // one ends the search at this level, since its length is needed to find its sibling.
    for (uint64_t p = block->childrenOffset; p + 6 <= block->end;) {
      auto child = readBlock(r, p, block->end);
      if (!child) break;
      if (sameKey(child->key, key)) {
        found = child;
        break;
      }
      p = align4(child->end);
    }
    if (!found) return std::nullopt;
    block = found;
  }
  return block;
}

std::string peFileVersion(std::span<const uint8_t> image, uint16_t defaultLanguage) {
  Reader r(image);
  if (image.size() < 0x40 || image[0] != 'M' || image[1] != 'Z') return {};
  auto peOffset = r.u32(0x3C);
  if (!peOffset || r.u32(*peOffset) != 0x00004550u) return {};  // "PE\0\0"
  // The COFF header follows the 4-byte signature and is 20 bytes long. The optional header comes
  // next, and the section table after that, at the distance the declared optional size gives.
  uint64_t coff = *peOffset + 4ULL;
  auto sections = r.u16(coff + 2), optionalSize = r.u16(coff + 16);
  if (!sections || !optionalSize) return {};
  uint64_t optional = coff + 20;
  auto magic = r.u16(optional);
  if (!magic) return {};
  uint64_t countField;
  if (*magic == 0x10B) {
    countField = 92;
  } else if (*magic == 0x20B) {
    countField = 108;
  } else {
    return {};
  }
  auto directories = r.u32(optional + countField);
  // The resource directory is the third 8-byte entry after the count, so at least three must be
  // declared and fit the optional header: for a 32-bit image 92 + 4 + 24 = 120 bytes.
  if (!directories || *directories <= 2 || countField + 4 + 3 * 8 > *optionalSize) return {};
  uint64_t resourceDirectory = optional + countField + 4 + 2 * 8;
  auto resourceRva = r.u32(resourceDirectory), resourceSize = r.u32(resourceDirectory + 4);
  if (!resourceRva || !resourceSize || *resourceRva == 0 || *resourceSize == 0) return {};

  PeImage pe{r, optional + *optionalSize, *sections};
  auto resource = versionResource(pe, *resourceRva, *resourceSize);
  if (!resource) return {};
  Reader info(*resource);

  char table[9];
  auto translation = queryBlock(info, {"VarFileInfo", "Translation"});
  // One language and code page pair takes 4 bytes. A list of two pairs has 8 and falls to the
  // default language, as does a missing or truncated value.
  if (translation && translation->valueBytes == 4 && translation->valueOffset + 4 <= translation->end) {
    auto language = info.u16(translation->valueOffset), codePage = info.u16(translation->valueOffset + 2);
    std::snprintf(table, sizeof table, "%04X%04X", *language & 0xFFFF, *codePage & 0xFFFF);
  } else {
    std::snprintf(table, sizeof table, "%04X04B0", defaultLanguage);
  }
  auto version = queryBlock(info, {"StringFileInfo", table, "FileVersion"});
  if (!version) return {};
  std::u16string text;
  if (version->valueBytes == 0) return {};
  // Copies up to the first NUL or the block's end; the declared length serves only to reject an
  // empty value.
  for (uint64_t p = version->valueOffset; p + 2 <= version->end; p += 2) {
    char16_t ch = static_cast<char16_t>(*info.u16(p));
    if (ch == 0) break;
    text += ch;
  }
  return utf16ToUtf8(text);
}

// ---- ELF: the package-metadata note -------------------------------------------

constexpr uint32_t kNoteTypePackage = 0xCAFE1A7Eu;
constexpr uint32_t kSectionNote = 7;
constexpr uint32_t kSegmentNote = 4;

// A small JSON reader: just enough to find the top-level "version" string of an
// object. Nesting is bounded so that hostile notes cannot exhaust the stack.
class Json {
 public:
  explicit Json(std::string_view text) : t_(text) {}

  // Returns the first string value under the wanted key, but only once the whole object has parsed
  // up to its closing brace, so a syntax error after the version loses it. A wanted key with a
  // non-string value is skipped like other members, and text after the closing brace is not looked
  // at.
  std::optional<std::string> topLevelString(std::string_view wanted) {
    skipBlank();
    if (!take('{')) return std::nullopt;
    std::optional<std::string> result;
    skipBlank();
    if (take('}')) return std::nullopt;
    for (;;) {
      skipBlank();
      std::string key;
      if (!readString(key)) return std::nullopt;
      skipBlank();
      if (!take(':')) return std::nullopt;
      skipBlank();
      if (key == wanted && !result && peek() == '"') {
        std::string value;
        if (!readString(value)) return std::nullopt;
        result = value;
      } else if (!skipValue(0)) {
        return std::nullopt;
      }
      skipBlank();
      if (take(',')) continue;
      if (take('}')) return result;
      return std::nullopt;
    }
  }

 private:
  static constexpr int kMaxDepth = 64;

  char peek() const { return i_ < t_.size() ? t_[i_] : '\0'; }
  bool take(char c) {
    if (peek() != c || i_ >= t_.size()) return false;
    ++i_;
    return true;
  }
  void skipBlank() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
  }

  bool hex4(uint32_t& v) {
    if (t_.size() - i_ < 4) return false;
    v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = t_[i_++];
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  bool readString(std::string& out) {
    if (!take('"')) return false;
    std::u16string escaped;  // \u escapes are gathered so that surrogate pairs join
    auto flush = [&] {
      if (!escaped.empty()) out += utf16ToUtf8(escaped), escaped.clear();
    };
    while (i_ < t_.size()) {
      char c = t_[i_++];
      if (c == '"') {
        flush();
        return true;
      }
      // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and be
      // refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        flush();
        out += c;
        continue;
      }
      if (i_ >= t_.size()) return false;
      char e = t_[i_++];
      if (e == 'u') {
        uint32_t v;
        if (!hex4(v)) return false;
        escaped += static_cast<char16_t>(v);
        continue;
      }
      flush();
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        default: return false;
      }
    }
    return false;
  }

  // Moves past one value of any kind. Depth starts at 0 for a top-level member's value and grows
  // by one per container, so a value at depth 65 is refused.
  bool skipValue(int depth) {
    if (depth > kMaxDepth) return false;
    skipBlank();
    char c = peek();
    if (c == '"') {
      std::string ignored;
      return readString(ignored);
    }
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      ++i_;
      skipBlank();
      if (take(close)) return true;
      for (;;) {
        skipBlank();
        if (c == '{') {
          std::string key;
          if (!readString(key)) return false;
          skipBlank();
          if (!take(':')) return false;
        }
        if (!skipValue(depth + 1)) return false;
        skipBlank();
        if (take(',')) continue;
        return take(close);
      }
    }
    // A number, true, false or null: its characters up to the next delimiter.
    size_t start = i_;
    while (i_ < t_.size() && std::strchr(",}] \t\r\n", t_[i_]) == nullptr) ++i_;
    // Bare words are not checked for spelling, but at least one character is needed, so a member
    // with no value fails.
    return i_ > start;
  }

  std::string_view t_;
  size_t i_ = 0;
};

// Looks through the notes in [offset, offset + size) for the package note.
std::optional<std::string> versionFromNotes(const Reader& r, uint64_t offset, uint64_t size, uint64_t align) {
  if (offset > r.size() || size > r.size() - offset) return std::nullopt;
  const uint64_t end = offset + size;
  const auto pad = [align](uint64_t v) { return (v + align - 1) & ~(align - 1); };
  uint64_t p = offset;
  while (p + 12 <= end) {
    auto nameSize = r.u32(p), descSize = r.u32(p + 4), type = r.u32(p + 8);
    // With 4-byte alignment, a note at 0 with a 4-byte name has its name at 12 and its description
    // at 16; 21 description bytes end at 37, so the next note starts at 40.
    uint64_t name = p + 12;
    uint64_t desc = pad(name + *nameSize);
    uint64_t next = pad(desc + *descSize);
    if (desc > end || desc + *descSize > end) return std::nullopt;
    std::span<const uint8_t> owner = r.bytes().subspan(name, *nameSize);
    if (*type == kNoteTypePackage && *nameSize == 4 && std::memcmp(owner.data(), "FDO", 4) == 0) {
      std::span<const uint8_t> body = r.bytes().subspan(desc, *descSize);
      std::string_view json(reinterpret_cast<const char*>(body.data()), body.size());
      json = json.substr(0, json.find('\0'));
      // A package note without a version gives an empty string rather than nullopt, which stops
      // the caller from searching further notes.
      return Json(json).topLevelString("version").value_or(std::string());
    }
    if (next <= p) return std::nullopt;
    p = next;
  }
  return std::nullopt;
}

std::string elfFileVersion(std::span<const uint8_t> image) {
  if (image.size() < 0x34 || std::memcmp(image.data(), "\x7F" "ELF", 4) != 0) return {};
  const bool wide = image[4] == 2;
  if ((image[4] != 1 && !wide) || (image[5] != 1 && image[5] != 2)) return {};
  Reader r(image, image[5] == 2);
  // Offsets and sizes are 8 bytes in 64-bit files and 4 in 32-bit ones, which also shifts the
  // fields after them; hence the paired offsets below.
  const auto word = [&](uint64_t offset) { return wide ? r.u64(offset) : r.get(offset, 4); };

  auto sectionTable = word(wide ? 0x28 : 0x20);
  auto sectionSize = r.u16(wide ? 0x3A : 0x2E), sectionCount = r.u16(wide ? 0x3C : 0x30);
  if (sectionTable && sectionSize && sectionCount && *sectionTable != 0 && *sectionSize >= (wide ? 64u : 40u)) {
    for (uint32_t i = 0; i < *sectionCount; ++i) {
      uint64_t s = *sectionTable + static_cast<uint64_t>(*sectionSize) * i;
      auto type = r.u32(s + 4);
      auto offset = word(s + (wide ? 24 : 16)), size = word(s + (wide ? 32 : 20)),
           align = word(s + (wide ? 48 : 32));
      // A table that runs past the image ends this scan only; the segment table is still tried.
      if (!type || !offset || !size || !align) break;
      if (*type != kSectionNote) continue;
      if (auto v = versionFromNotes(r, *offset, *size, *align == 8 ? 8 : 4)) return *v;
    }
  }
  // Programs stripped of their section table still map the note in a segment.
  auto segmentTable = word(wide ? 0x20 : 0x1C);
  auto segmentSize = r.u16(wide ? 0x36 : 0x2A), segmentCount = r.u16(wide ? 0x38 : 0x2C);
  if (segmentTable && segmentSize && segmentCount && *segmentTable != 0 && *segmentSize >= (wide ? 56u : 32u)) {
    for (uint32_t i = 0; i < *segmentCount; ++i) {
      uint64_t s = *segmentTable + static_cast<uint64_t>(*segmentSize) * i;
      auto type = r.u32(s);
      auto offset = word(s + (wide ? 8 : 4)), size = word(s + (wide ? 32 : 16)),
           align = word(s + (wide ? 48 : 28));
      if (!type || !offset || !size || !align) break;
      if (*type != kSegmentNote) continue;
      if (auto v = versionFromNotes(r, *offset, *size, *align == 8 ? 8 : 4)) return *v;
    }
  }
  return {};
}

// Maps a locale prefix to a language identifier. Entries are tried in order and the first match
// wins, so a regional entry such as zh_TW must stand before plain zh, which would also match it.
struct LanguageName {
  const char* prefix;
  uint16_t id;
};

// The languages this program is published in, and their neighbours.
constexpr LanguageName kLanguages[] = {
    {"zh_TW", 0x0404}, {"zh_HK", 0x0C04}, {"zh_CN", 0x0804}, {"zh_SG", 0x1004}, {"zh", 0x0804},
    {"ko", 0x0412},    {"ja", 0x0411},    {"en_GB", 0x0809}, {"en", 0x0409},    {"de", 0x0407},
    {"fr", 0x040C},    {"es", 0x0C0A},    {"ru", 0x0419},    {"th", 0x041E},    {"vi", 0x042A},
};

}  // namespace

// Images not starting with MZ go to the ELF parser, which checks its own signature and returns an
// empty string for other formats.
std::string fileVersionFromImage(std::span<const uint8_t> image, uint16_t defaultLanguage) {
  if (image.size() >= 2 && image[0] == 'M' && image[1] == 'Z') return peFileVersion(image, defaultLanguage);
  return elfFileVersion(image);
}

std::string executableFileVersion(std::string_view path) {
  if (path.empty()) return {};
  int64_t size = fileSize(path);
  // Checked before reading, so that an oversized file is not loaded into memory; fileSize gives -1
  // for a missing path or one that is not a regular file.
  if (size <= 0 || size > kMaxImageSize) return {};
  std::string bytes;
  if (readFile(path, bytes) != FileError::Ok) return {};
  return fileVersionFromImage(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                              userDefaultLanguageId());
}

uint16_t userDefaultLanguageId() {
  const char* value = nullptr;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    value = std::getenv(name);
    // A variable set to an empty string counts as unset and the next is tried.
    if (value != nullptr && *value != '\0') break;
  }
  if (value == nullptr) return 0x0409;
  std::string_view locale(value);
  for (const LanguageName& l : kLanguages) {
    std::string_view prefix(l.prefix);
    // The prefix must be the whole name or be followed by a separator: de_AT.UTF-8 matches de and
    // gives 0x0407, while a longer word that merely begins with de does not.
    if (locale.substr(0, prefix.size()) == prefix &&
        (locale.size() == prefix.size() || std::strchr("_.@", locale[prefix.size()]) != nullptr)) {
      return l.id;
    }
  }
  return 0x0409;
}

}  // namespace sys
