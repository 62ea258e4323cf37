// One file being extracted: written under a temporary name beside its final path
// and moved into place by Commit only once all its bytes are in, so a failed or
// damaged entry never leaves a partial file under its real name (an existing file
// of that name stays as it was). Destroying an uncommitted file deletes the
// temporary one. Used on the extracting thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "sys/File.h"

class CExtractedFile {
 public:
  CExtractedFile() = default;
  ~CExtractedFile();
  CExtractedFile(const CExtractedFile&) = delete;
  CExtractedFile& operator=(const CExtractedFile&) = delete;

  // Creates the missing folders of finalPath and the temporary file; false on failure.
  bool Open(const std::string& finalPath);
  bool Write(const void* data, size_t length);
  int64_t Written() const { return written_; }
  // Closes the file, applies the permission bits and the modification time when
  // given, and renames it to its final path, replacing a file of that name. The
  // owner always keeps read and write access, group and others never get write
  // access, and special bits are dropped. False on any failure.
  bool Commit(std::optional<uint32_t> mode, std::optional<int64_t> modifiedTime);

 private:
  void Abandon();

  sys::File file_;
  std::string finalPath_;
  std::string tempPath_;
  int64_t written_ = 0;
};
