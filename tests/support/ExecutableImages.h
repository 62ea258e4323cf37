// Test helpers that build small executable images byte by byte: a Windows PE file
// with a version resource, and ELF files with a package-metadata note.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sys/ByteOrder.h"

namespace testsupport {

inline void put16(std::string& s, size_t at, uint32_t v) {
  sys::putLittleEndian(reinterpret_cast<uint8_t*>(s.data() + at), static_cast<uint16_t>(v));
}
inline void put32(std::string& s, size_t at, uint32_t v) {
  sys::putLittleEndian(reinterpret_cast<uint8_t*>(s.data() + at), v);
}
inline void put64(std::string& s, size_t at, uint64_t v) {
  sys::putLittleEndian(reinterpret_cast<uint8_t*>(s.data() + at), v);
}
inline void append16(std::string& s, uint32_t v) {
  s.append(2, '\0');
  put16(s, s.size() - 2, v);
}
inline void append32(std::string& s, uint32_t v) {
  s.append(4, '\0');
  put32(s, s.size() - 4, v);
}
inline void pad4(std::string& s) { s.append((4 - s.size() % 4) % 4, '\0'); }

inline std::string utf16z(const std::string& ascii) {
  std::string out;
  for (char c : ascii) append16(out, static_cast<unsigned char>(c));
  append16(out, 0);
  return out;
}

// One block of a version resource. For text values valueLength counts UTF-16
// characters, otherwise bytes.
inline std::string versionBlock(const std::string& key, const std::string& value, bool text,
                                const std::vector<std::string>& children = {}) {
  std::string b(6, '\0');
  b += utf16z(key);
  pad4(b);
  b += value;
  for (const std::string& child : children) {
    pad4(b);
    b += child;
  }
  put16(b, 0, static_cast<uint32_t>(b.size()));
  put16(b, 2, static_cast<uint32_t>(text ? value.size() / 2 : value.size()));
  put16(b, 4, text ? 1 : 0);
  return b;
}

// A version resource with one string table per (table key, FileVersion) pair and
// the given translations (language in the low half, code page in the high half).
inline std::string versionInfo(const std::vector<std::pair<std::string, std::string>>& tables,
                               const std::vector<uint32_t>& translations) {
  std::vector<std::string> stringTables;
  for (const auto& [key, version] : tables) {
    stringTables.push_back(versionBlock(
        key, "", true,
        {versionBlock("CompanyName", utf16z("Tavrel"), true), versionBlock("FileVersion", utf16z(version), true)}));
  }
  std::string translation;
  for (uint32_t t : translations) append32(translation, t);
  std::string fixed(52, '\0');
  put32(fixed, 0, 0xFEEF04BD);
  return versionBlock("VS_VERSION_INFO", fixed, false,
                      {versionBlock("StringFileInfo", "", true, stringTables),
                       versionBlock("VarFileInfo", "", true, {versionBlock("Translation", translation, false)})});
}

// A PE32 (or PE32+) image with one ".rsrc" section holding the version resource.
inline std::string peImage(const std::string& versionResource, bool pe32Plus = false) {
  const uint32_t optionalSize = pe32Plus ? 240 : 224;
  const uint32_t sectionTable = 0x40 + 24 + optionalSize;
  const uint32_t raw = 0x400;
  std::string image(raw, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  put32(image, 0x3C, 0x40);
  image.replace(0x40, 4, std::string("PE\0\0", 4));
  put16(image, 0x44, pe32Plus ? 0x8664 : 0x14C);
  put16(image, 0x46, 1);
  put16(image, 0x54, optionalSize);
  const uint32_t optional = 0x58;
  put16(image, optional, pe32Plus ? 0x20B : 0x10B);
  const uint32_t countField = optional + (pe32Plus ? 108 : 92);
  put32(image, countField, 16);

  // Resource directory: type 16 -> name 1 -> language 0x0409 -> data entry.
  std::string rsrc(0x58, '\0');
  put16(rsrc, 14, 1);
  put32(rsrc, 16, 16);
  put32(rsrc, 20, 0x80000000u | 0x18);
  put16(rsrc, 0x18 + 14, 1);
  put32(rsrc, 0x18 + 16, 1);
  put32(rsrc, 0x18 + 20, 0x80000000u | 0x30);
  put16(rsrc, 0x30 + 14, 1);
  put32(rsrc, 0x30 + 16, 0x0409);
  put32(rsrc, 0x30 + 20, 0x48);
  put32(rsrc, 0x48, 0x1000 + 0x58);
  put32(rsrc, 0x48 + 4, static_cast<uint32_t>(versionResource.size()));
  rsrc += versionResource;
  pad4(rsrc);

  put32(image, countField + 4 + 16, 0x1000);
  put32(image, countField + 4 + 20, static_cast<uint32_t>(rsrc.size()));
  image.replace(sectionTable, 5, ".rsrc");
  put32(image, sectionTable + 8, static_cast<uint32_t>(rsrc.size()));
  put32(image, sectionTable + 12, 0x1000);
  put32(image, sectionTable + 16, static_cast<uint32_t>(rsrc.size()));
  put32(image, sectionTable + 20, raw);
  return image + rsrc;
}

// The package-metadata note (owner "FDO", type 0xcafe1a7e) carrying json.
inline std::string packageNote(const std::string& json) {
  std::string note;
  std::string desc = json + std::string(1, '\0');
  append32(note, 4);
  append32(note, static_cast<uint32_t>(desc.size()));
  append32(note, 0xCAFE1A7E);
  note += std::string("FDO\0", 4);
  note += desc;
  pad4(note);
  return note;
}

// A 64-bit little-endian ELF file whose notes sit in a ".note.package" section,
// or, with segmentsOnly, a 32-bit one that has only a PT_NOTE program header.
inline std::string elfImage(const std::string& notes, bool segmentsOnly = false) {
  std::string image;
  if (!segmentsOnly) {
    const std::string names = std::string("\0.note.package\0.shstrtab\0", 25);
    image.assign(64, '\0');
    image.replace(0, 4, "\x7F" "ELF");
    image[4] = 2;  // 64-bit
    image[5] = 1;  // little-endian
    image[6] = 1;
    const size_t notesAt = image.size();
    image += notes;
    const size_t namesAt = image.size();
    image += names;
    while (image.size() % 8) image += '\0';
    const size_t sections = image.size();
    image.append(3 * 64, '\0');
    put64(image, 0x28, sections);
    put16(image, 0x3A, 64);
    put16(image, 0x3C, 3);
    put16(image, 0x3E, 2);
    // [1] .note.package
    put32(image, sections + 64 + 0, 1);
    put32(image, sections + 64 + 4, 7);
    put64(image, sections + 64 + 24, notesAt);
    put64(image, sections + 64 + 32, notes.size());
    put64(image, sections + 64 + 48, 4);
    // [2] .shstrtab
    put32(image, sections + 128 + 0, 15);
    put32(image, sections + 128 + 4, 3);
    put64(image, sections + 128 + 24, namesAt);
    put64(image, sections + 128 + 32, names.size());
    put64(image, sections + 128 + 48, 1);
    return image;
  }
  image.assign(52, '\0');
  image.replace(0, 4, "\x7F" "ELF");
  image[4] = 1;  // 32-bit
  image[5] = 1;
  image[6] = 1;
  const size_t headers = image.size();
  image.append(32, '\0');
  put32(image, 0x1C, static_cast<uint32_t>(headers));
  put16(image, 0x2A, 32);
  put16(image, 0x2C, 1);
  const size_t notesAt = image.size();
  image += notes;
  put32(image, headers + 0, 4);
  put32(image, headers + 4, static_cast<uint32_t>(notesAt));
  put32(image, headers + 16, static_cast<uint32_t>(notes.size()));
  put32(image, headers + 28, 4);
  return image;
}

}  // namespace testsupport
