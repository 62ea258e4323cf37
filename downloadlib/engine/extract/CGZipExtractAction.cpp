/*
 * Goes through a zip's entries in directory order and writes them below the target folder, while
 * minizip reads the caller's buffer through the memory callbacks. Those share one MemoryArchive,
 * whose position never passes its size. Extract decides from an entry's attributes and cleaned
 * name whether to refuse, skip or create it; file data then flows through inflateEntry into a
 * CExtractedFile, which is committed last. A refused entry lets the run go on, but a failure ends
 * it at once and leaves files committed earlier in place.
 */
#include "downloadlib/engine/extract/CGZipExtractAction.h"

#include <minizip/unzip.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "downloadlib/engine/extract/CExtractTarget.h"
#include "downloadlib/engine/extract/CExtractedFile.h"

namespace {

constexpr size_t kReadBlock = 256 * 1024;
constexpr uint32_t kHostUnix = 3;
constexpr uint32_t kHostMac = 19;  // macOS archivers record Unix modes as well
constexpr uint32_t kDosFolder = 0x10;
constexpr uint32_t kTypeMask = 0170000;
constexpr uint32_t kTypeFile = 0100000;
constexpr uint32_t kTypeFolder = 0040000;
constexpr uint32_t kFlagEncrypted = 1;

// The archive in memory, read through minizip's I/O callbacks.
struct MemoryArchive {
  const unsigned char* data;
  uint64_t size;
  uint64_t position;
};

voidpf openMemory(voidpf opaque, const void* /*name*/, int mode) {
  // Accepts plain reading only. The archive itself serves as the stream handle, so the other
  // callbacks get it back as their stream argument.
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
  static_cast<MemoryArchive*>(opaque)->position = 0;
  return opaque;
}

uLong readMemory(voidpf /*opaque*/, voidpf stream, void* buffer, uLong size) {
  auto* m = static_cast<MemoryArchive*>(stream);
  uint64_t left = m->size - m->position;
  // A read past the end is cut short, not failed: with 10 bytes left, a request for 64 returns 10,
  // and the next one 0.
  uLong n = size < left ? size : static_cast<uLong>(left);
  if (n > 0) std::memcpy(buffer, m->data + m->position, n);
  m->position += n;
  return n;
}

uLong writeMemory(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T tellMemory(voidpf /*opaque*/, voidpf stream) { return static_cast<MemoryArchive*>(stream)->position; }

long seekMemory(voidpf /*opaque*/, voidpf stream, ZPOS64_T offset, int origin) {
  auto* m = static_cast<MemoryArchive*>(stream);
  uint64_t base;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      base = 0;
      break;
    case ZLIB_FILEFUNC_SEEK_CUR:
      base = m->position;
      break;
    case ZLIB_FILEFUNC_SEEK_END:
      base = m->size;
      break;
    default:
      return -1;
  }
  // The offset is unsigned and base is at most size, so comparing with the room left cannot
  // overflow. With size 100 and position 90, an offset of 10 is accepted and 11 refused; from the
  // end only 0 passes.
  if (offset > m->size - base) return -1;
  m->position = base + offset;
  return 0;
}

int closeMemory(voidpf, voidpf) { return 0; }

int errorMemory(voidpf, voidpf) { return 0; }

struct ZipCloser {
  void operator()(void* zip) const { unzClose(zip); }
};

// The DOS date and time of an entry (local time) as seconds since 1970.
int64_t entryTime(const tm_unz& t) {
  std::tm tm{};
  tm.tm_sec = static_cast<int>(t.tm_sec);
  tm.tm_min = static_cast<int>(t.tm_min);
  tm.tm_hour = static_cast<int>(t.tm_hour);
  tm.tm_mday = static_cast<int>(t.tm_mday);
  tm.tm_mon = static_cast<int>(t.tm_mon);
  // minizip gives the full year while std::tm counts from 1900, so 2024 becomes 124. The -1 below
  // lets mktime work out whether daylight saving time applied.
  tm.tm_year = static_cast<int>(t.tm_year) - 1900;
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

// Inflates the current entry into out; the CRC check happens when the entry is
// closed, and only a clean close counts.
bool inflateEntry(unzFile zip, const unz_file_info64& info, CExtractedFile& out) {
  if (unzOpenCurrentFile(zip) != UNZ_OK) return false;
  std::vector<char> buffer(kReadBlock);
  bool ok = true;
  for (;;) {
    int n = unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()));
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    if (!out.Write(buffer.data(), static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  // Reached after a read or write failure too, so the entry is closed before the archive moves on
  // or is closed.
  if (unzCloseCurrentFile(zip) != UNZ_OK) ok = false;
  // The byte count must also match the directory's size, which catches data that ends early or
  // runs longer than declared.
  return ok && static_cast<uint64_t>(out.Written()) == info.uncompressed_size;
}

}  // namespace

int CGZipExtractAction::Extract(const void* data, uint32_t sizeLow, uint32_t sizeHigh, const char* targetFolder) {
  if (!ValidArguments(data, sizeLow, sizeHigh, targetFolder)) return kExtractInvalidArguments;
  CExtractTarget target(targetFolder);
  if (!target.Prepare()) return kExtractZipFailed;

  MemoryArchive memory{static_cast<const unsigned char*>(data), sizeLow, 0};
  zlib_filefunc64_def io{};
  io.zopen64_file = openMemory;
  io.zread_file = readMemory;
  io.zwrite_file = writeMemory;
  io.ztell64_file = tellMemory;
  io.zseek64_file = seekMemory;
  io.zclose_file = closeMemory;
  io.zerror_file = errorMemory;
  io.opaque = &memory;
  // Declared after memory, so the handle is closed first, while the archive its callbacks use
  // still exists.
  std::unique_ptr<void, ZipCloser> zip(unzOpen2_64("memory", &io));
  if (!zip) return kExtractZipFailed;

  unz_global_info64 global{};
  if (unzGetGlobalInfo64(zip.get(), &global) != UNZ_OK) return kExtractZipFailed;
  bool refused = false;
  std::vector<char> name(65536);  // a zip name is at most 65535 bytes
  for (uint64_t index = 0; index < global.number_entry; ++index) {
    if ((index == 0 ? unzGoToFirstFile(zip.get()) : unzGoToNextFile(zip.get())) != UNZ_OK) return kExtractZipFailed;
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(zip.get(), &info, name.data(), static_cast<uLong>(name.size()), nullptr, 0, nullptr,
                                0) != UNZ_OK) {
      return kExtractZipFailed;
    }
    // The length comes from the entry, not from a terminator, so a zero byte inside the name
    // reaches CleanName, which cuts there. It is capped to stay inside the buffer.
    const std::string rawName(name.data(), info.size_filename < name.size() ? info.size_filename : name.size() - 1);

    const uint32_t host = static_cast<uint32_t>(info.version >> 8);
    const bool unixMode = host == kHostUnix || host == kHostMac;
    // Unix hosts keep the mode in the upper 16 bits: 0x81A40000 gives 0100644, a regular file with
    // permissions 0644.
    const uint32_t mode = unixMode ? static_cast<uint32_t>(info.external_fa >> 16) : 0;
    const uint32_t type = mode & kTypeMask;
    const bool folder = (!rawName.empty() && (rawName.back() == '/' || rawName.back() == '\\')) ||
                        type == kTypeFolder || (!unixMode && (info.external_fa & kDosFolder) != 0);
    // Type 0 means that no Unix type was recorded, and passes. This test comes before the folder
    // branch, so a link whose name ends in a slash is refused as well.
    if (type != 0 && type != kTypeFile && type != kTypeFolder) {
      // Symbolic links and device entries are never created.
      refused = true;
      continue;
    }
    const std::string clean = CExtractTarget::CleanName(rawName);
    // A name with nothing left, such as "../", is skipped without affecting the result.
    if (clean.empty()) continue;
    if (folder) {
      if (!target.CreateFolder(clean)) return kExtractZipFailed;
      continue;
    }
    if ((info.flag & kFlagEncrypted) != 0) return kExtractZipFailed;
    // Lives for one entry: each failing return below destroys it uncommitted, which removes the
    // temporary file.
    CExtractedFile out;
    if (!out.Open(target.PathOf(clean)) || !inflateEntry(zip.get(), info, out)) return kExtractZipFailed;
    std::optional<uint32_t> permissions;
    // A mode without permission bits counts as not given, so the file keeps those it was created
    // with.
    if (unixMode && (mode & 0777) != 0) permissions = mode & 0777;
    if (!out.Commit(permissions, entryTime(info.tmu_date))) return kExtractZipFailed;
  }
  return refused ? kExtractZipFailed : kExtractOk;
}
