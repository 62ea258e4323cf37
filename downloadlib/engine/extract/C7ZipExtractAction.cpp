#include "downloadlib/engine/extract/C7ZipExtractAction.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <vector>

#include "downloadlib/engine/extract/CExtractTarget.h"
#include "downloadlib/engine/extract/CExtractedFile.h"
#include "downloadlib/engine/extract/SevenZipDeclaredSizes.h"
#include "sys/Locale.h"

namespace {

constexpr size_t kReadBlock = 256 * 1024;

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

// Decodes the current entry into out. False when the decoder fails or hands out
// fewer bytes than the entry declares.
bool decodeEntry(archive* a, archive_entry* entry, CExtractedFile& out) {
  std::vector<char> buffer(kReadBlock);
  for (;;) {
    la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
    if (n < 0) return false;
    if (n == 0) break;
    if (!out.Write(buffer.data(), static_cast<size_t>(n))) return false;
  }
  return !archive_entry_size_is_set(entry) || archive_entry_size(entry) == out.Written();
}

}  // namespace

int C7ZipExtractAction::Extract(const void* data, uint32_t sizeLow, uint32_t sizeHigh, const char* targetFolder) {
  if (!ValidArguments(data, sizeLow, sizeHigh, targetFolder)) return kExtractInvalidArguments;
  // Refused before the reader could allocate what a hostile header declares.
  if (!sevenzip::DeclaredSizesWithin(static_cast<const uint8_t*>(data), sizeLow, sevenzip::kEngineArchiveLimits))
    return kExtractOpenFailed;
  CExtractTarget target(targetFolder);
  if (!target.Prepare()) return kExtractFailed;

  // Without a UTF-8 character type the reader hands out no name beyond ASCII.
  sys::ScopedUtf8Locale utf8;
  std::unique_ptr<archive, ArchiveFree> reader(archive_read_new());
  if (!reader) return kExtractFailed;
  archive_read_support_format_7zip(reader.get());
  if (archive_read_open_memory(reader.get(), data, sizeLow) != ARCHIVE_OK) return kExtractOpenFailed;

  bool first = true;
  bool refused = false;
  for (;;) {
    archive_entry* entry = nullptr;
    int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    // The first header read is where the archive's database is decoded.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return first ? kExtractOpenFailed : kExtractFailed;
    first = false;

    const char* name = archive_entry_pathname_utf8(entry);
    if (name == nullptr) name = archive_entry_pathname(entry);
    if (name == nullptr) return kExtractFailed;
    const auto type = archive_entry_filetype(entry);
    if (archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr ||
        (type != AE_IFREG && type != AE_IFDIR)) {
      // Links could point anywhere: they are never created.
      refused = true;
      continue;
    }
    const std::string clean = CExtractTarget::CleanName(name);
    if (clean.empty()) continue;
    if (type == AE_IFDIR) {
      if (!target.CreateFolder(clean)) return kExtractFailed;
      continue;
    }
    CExtractedFile out;
    if (!out.Open(target.PathOf(clean)) || !decodeEntry(reader.get(), entry, out)) return kExtractFailed;
    if (!out.Commit(archive_entry_perm(entry), std::nullopt)) return kExtractFailed;
  }
  return refused ? kExtractFailed : kExtractOk;
}
