#include "downloadlib/engine/extract/CExtractedFile.h"

#include "sys/FileAttributes.h"
#include "sys/Paths.h"

namespace {

constexpr const char* kTempSuffix = ".~qdx";

}  // namespace

CExtractedFile::~CExtractedFile() { Abandon(); }

bool CExtractedFile::Open(const std::string& finalPath) {
  Abandon();
  std::string parent = sys::parentOf(finalPath);
  if (!parent.empty() && sys::createFolders(parent) != sys::FileError::Ok) return false;
  finalPath_ = finalPath;
  tempPath_ = finalPath + kTempSuffix;
  written_ = 0;
  // A new file even where one was left under the temporary name, and never
  // through a link put there.
  if (file_.open(tempPath_, sys::File::Mode::CreateNew) != sys::FileError::Ok) {
    tempPath_.clear();
    return false;
  }
  return true;
}

bool CExtractedFile::Write(const void* data, size_t length) {
  if (!file_.isOpen()) return false;
  if (length == 0) return true;
  if (file_.write(data, length) != sys::FileError::Ok) return false;
  written_ += static_cast<int64_t>(length);
  return true;
}

bool CExtractedFile::Commit(std::optional<uint32_t> mode, std::optional<int64_t> modifiedTime) {
  if (!file_.isOpen()) return false;
  // Applied to the open file, not looked up again by name.
  if (mode && sys::setFilePermissions(file_, (*mode & 0755) | 0600) != sys::FileError::Ok) return false;
  if (modifiedTime && sys::setFileModifiedTime(file_, *modifiedTime) != sys::FileError::Ok) return false;
  file_.close();
  // The rename replaces the name itself: a link or a file that was under the
  // final name is neither followed nor written into.
  if (sys::renameFile(tempPath_, finalPath_) != sys::FileError::Ok) return false;
  tempPath_.clear();
  return true;
}

void CExtractedFile::Abandon() {
  file_.close();
  if (!tempPath_.empty()) sys::deleteFile(tempPath_);
  tempPath_.clear();
}
