#include "sys/FileAttributes.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "sys/Paths.h"

namespace sys {

FileError setFilePermissions(std::string_view path, uint32_t mode) {
  std::string p = normalizeSeparators(path);
  if (::chmod(p.c_str(), static_cast<mode_t>(mode & 0777)) == 0) return FileError::Ok;
  return errno == ENOENT ? FileError::NotFound : FileError::Failed;
}

FileError setFileModifiedTime(std::string_view path, int64_t seconds) {
  std::string p = normalizeSeparators(path);
  timespec times[2];
  times[0].tv_sec = static_cast<time_t>(seconds);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  if (::utimensat(AT_FDCWD, p.c_str(), times, 0) == 0) return FileError::Ok;
  return errno == ENOENT ? FileError::NotFound : FileError::Failed;
}

FileError setFilePermissions(const File& file, uint32_t mode) {
  if (file.fd_ < 0) return FileError::Failed;
  return ::fchmod(file.fd_, static_cast<mode_t>(mode & 0777)) == 0 ? FileError::Ok : FileError::Failed;
}

FileError setFileModifiedTime(const File& file, int64_t seconds) {
  if (file.fd_ < 0) return FileError::Failed;
  timespec times[2];
  times[0].tv_sec = static_cast<time_t>(seconds);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  return ::futimens(file.fd_, times) == 0 ? FileError::Ok : FileError::Failed;
}

}  // namespace sys
