/*
 * Sets permission bits and file times, by name or through an open descriptor, and condenses a stat
 * result into a FileStamp that can be compared later. The calls that take a name turn backslashes
 * into slashes first. The two stamp functions share stampOf and differ in how they treat a
 * symbolic link at the name.
 */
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
  // Index 0 is the access time and index 1 the modification time.
  times[1] = times[0];
  if (::utimensat(AT_FDCWD, p.c_str(), times, 0) == 0) return FileError::Ok;
  return errno == ENOENT ? FileError::NotFound : FileError::Failed;
}

namespace {

FileStamp stampOf(const struct stat& st) {
  FileStamp stamp;
  // Seconds scaled to nanoseconds plus the fraction: 2 s and 5 ns give 2000000005.
  stamp.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp.size = static_cast<int64_t>(st.st_size);
  stamp.identity = (static_cast<uint64_t>(st.st_dev) << 32) ^ static_cast<uint64_t>(st.st_ino);
  return stamp;
}

}  // namespace

FileStamp fileStamp(std::string_view path) {
  struct stat st {};
  if (::stat(normalizeSeparators(path).c_str(), &st) != 0) return {};
  return stampOf(st);
}

FileStamp regularFileStamp(std::string_view path) {
  struct stat st {};
  // lstat describes a link itself, so a symbolic link fails S_ISREG even when it leads to a
  // regular file.
  if (::lstat(normalizeSeparators(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return stampOf(st);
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
