#include "sys/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "sys/Paths.h"

namespace sys {
namespace {

FileError fromErrno(int err) {
  switch (err) {
    case 0:
      return FileError::Ok;
    case EEXIST:
      return FileError::AlreadyExists;
    case ENOENT:
    case ENOTDIR:
      return FileError::NotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return FileError::AccessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return FileError::DiskFull;
    case EISDIR:
      return FileError::IsFolder;
    default:
      return FileError::Failed;
  }
}

std::string native(std::string_view path) { return normalizeSeparators(path); }

// Why something that is not a regular file cannot be written as one.
FileError refusalOf(mode_t mode) { return S_ISDIR(mode) ? FileError::IsFolder : FileError::NotRegularFile; }

int openRetrying(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Writing without following a symbolic link at the last component, and without
// waiting for a reader should the name hold a FIFO after all.
constexpr int kSafeWrite = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

FileError fromSafeOpenErrno(int err) {
  // ELOOP: the name is a symbolic link; ENXIO: a FIFO without a reader.
  return err == ELOOP || err == ENXIO ? FileError::NotRegularFile : fromErrno(err);
}

// Creates a new file under the name in the folder (AT_FDCWD: the name is a
// path), replacing a regular file left there; `access` is O_WRONLY or O_RDWR.
FileError createNewAt(int dirfd, const std::string& name, int access, int* fd) {
  struct stat st {};
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(st.st_mode)) return refusalOf(st.st_mode);
    if (::unlinkat(dirfd, name.c_str(), 0) != 0 && errno != ENOENT) return fromErrno(errno);
  } else if (errno != ENOENT) {
    return fromErrno(errno);
  }
  // Exclusive: whatever took the name since (a link included) is not opened.
  const int flags = (kSafeWrite & ~O_WRONLY) | access | O_CREAT | O_EXCL;
  do {
    *fd = ::openat(dirfd, name.c_str(), flags, 0644);
  } while (*fd < 0 && errno == EINTR);
  return *fd < 0 ? fromSafeOpenErrno(errno) : FileError::Ok;
}

FileError createNew(const std::string& path, int* fd) { return createNewAt(AT_FDCWD, path, O_WRONLY, fd); }

// Opens the regular file under the name for writing, never through a link;
// NotFound when the name is free. *st describes what was opened.
FileError openRegular(const std::string& path, int flags, int* fd, struct stat* st) {
  // Looked at before opening, so that a device put under the name is never opened.
  if (::lstat(path.c_str(), st) != 0) return fromErrno(errno);
  if (!S_ISREG(st->st_mode)) return refusalOf(st->st_mode);
  *fd = openRetrying(path, kSafeWrite | flags);
  if (*fd < 0) return fromSafeOpenErrno(errno);
  // Checked again on what was opened: the name may have changed in between.
  if (::fstat(*fd, st) != 0 || !S_ISREG(st->st_mode)) {
    ::close(*fd);
    *fd = -1;
    return FileError::NotRegularFile;
  }
  return FileError::Ok;
}

FileError appendOwn(const std::string& path, int* fd) {
  // Two writers may find the name free at once: the one whose exclusive creation
  // fails opens what the other made.
  for (int round = 0; round < 3; ++round) {
    struct stat st {};
    const FileError e = openRegular(path, O_APPEND, fd, &st);
    if (e == FileError::Ok) {
      // A file with another name, or of another user, may be anyone's.
      if (st.st_nlink == 1 && st.st_uid == ::geteuid()) return FileError::Ok;
      ::close(*fd);
      *fd = -1;
      return FileError::AccessDenied;
    }
    if (e != FileError::NotFound) return e;
    *fd = openRetrying(path, kSafeWrite | O_APPEND | O_CREAT | O_EXCL);
    if (*fd >= 0) return FileError::Ok;
    if (errno != EEXIST) return fromSafeOpenErrno(errno);
  }
  return FileError::AlreadyExists;
}

// Why a part of a name below a folder cannot be walked: a link or another
// non-folder there is refused as such, anything else by its errno.
FileError refusalAt(int dirfd, const char* part, int err) {
  struct stat st {};
  if (::fstatat(dirfd, part, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) return refusalOf(st.st_mode);
  return fromSafeOpenErrno(err);
}

// Opens the folder that holds the last part of a relative name below `folder`,
// never following a link below it; *leaf gets that last part. The caller closes
// *dirfd. With make, missing folders on the way are made.
FileError folderOfName(std::string_view folder, std::string_view name, int* dirfd, std::string* leaf,
                       bool make = false) {
  const std::string normalized = native(name);
  *dirfd = openRetrying(native(folder), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (*dirfd < 0) return fromErrno(errno);
  size_t start = 0;
  for (size_t slash = normalized.find('/'); slash != std::string::npos; slash = normalized.find('/', start)) {
    const std::string part = normalized.substr(start, slash - start);
    start = slash + 1;
    if (part.empty()) continue;
    int next;
    for (bool made = false;;) {
      next = ::openat(*dirfd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next >= 0 || errno == EINTR) {
        if (next >= 0) break;
        continue;
      }
      // Made here, or by someone else in between: opened as found either way.
      if (!make || made || errno != ENOENT || (::mkdirat(*dirfd, part.c_str(), 0755) != 0 && errno != EEXIST)) break;
      made = true;
    }
    if (next < 0) {
      const FileError e = refusalAt(*dirfd, part.c_str(), errno);
      ::close(*dirfd);
      *dirfd = -1;
      return e;
    }
    ::close(*dirfd);
    *dirfd = next;
  }
  *leaf = normalized.substr(start);
  return FileError::Ok;
}

// Walks to the regular file that a relative name leads to below a folder:
// *st is that file as lstat sees it, *dirfd the folder that holds it under the
// name *leaf (the caller closes it when it is open).
FileError regularBelow(std::string_view folder, std::string_view name, int* dirfd, std::string* leaf,
                       struct stat* st) {
  const FileError e = folderOfName(folder, name, dirfd, leaf);
  if (e != FileError::Ok) return e;
  if (leaf->empty()) return FileError::IsFolder;
  if (::fstatat(*dirfd, leaf->c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) return fromErrno(errno);
  return S_ISREG(st->st_mode) ? FileError::Ok : refusalOf(st->st_mode);
}

}  // namespace

const char* describe(FileError e) {
  switch (e) {
    case FileError::Ok:
      return "ok";
    case FileError::AlreadyExists:
      return "already exists";
    case FileError::NotFound:
      return "not found";
    case FileError::AccessDenied:
      return "access denied";
    case FileError::DiskFull:
      return "disk full";
    case FileError::IsFolder:
      return "is a folder";
    case FileError::Failed:
      return "failed";
    case FileError::NotRegularFile:
      return "not a regular file";
    case FileError::NotSameFile:
      return "replaced by another file";
  }
  return "failed";
}

File::~File() { close(); }

File::File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileError File::open(std::string_view path, Mode mode) {
  close();
  if (mode == Mode::CreateNew || mode == Mode::AppendOwn) {
    int fd = -1;
    const FileError e = mode == Mode::CreateNew ? createNew(native(path), &fd) : appendOwn(native(path), &fd);
    if (e == FileError::Ok) fd_ = fd;
    return e;
  }
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::CreateOrTruncate:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case Mode::OpenOrCreate:
      flags |= O_WRONLY | O_CREAT;
      break;
    case Mode::ReadOnly:
      flags |= O_RDONLY;
      break;
    case Mode::CreateNew:
    case Mode::AppendOwn:
      break;
  }
  int fd = openRetrying(native(path), flags);
  if (fd < 0) return fromErrno(errno);
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return FileError::IsFolder;
  }
  fd_ = fd;
  return FileError::Ok;
}

FileError File::reopen(std::string_view path, const FileIdentity& expected) {
  close();
  const std::string p = native(path);
  int fd = -1;
  struct stat st {};
  const FileError e = openRegular(p, 0, &fd, &st);
  if (e == FileError::NotFound) {
    const FileError created = createNew(p, &fd);
    if (created == FileError::Ok) fd_ = fd;
    return created;
  }
  if (e != FileError::Ok) return e;
  if (FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)} != expected) {
    ::close(fd);
    return FileError::NotSameFile;
  }
  fd_ = fd;
  return FileError::Ok;
}

FileError File::openBelow(std::string_view folder, std::string_view name) {
  close();
  int dirfd = -1;
  std::string leaf;
  // Looked at before opening, so that a device put under the name is never
  // opened, and again on what was opened.
  struct stat st {};
  FileError e = regularBelow(folder, name, &dirfd, &leaf, &st);
  if (e == FileError::Ok) {
    int fd;
    do {
      fd = ::openat(dirfd, leaf.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      e = fromSafeOpenErrno(errno);
    } else if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      e = FileError::NotRegularFile;
    } else {
      fd_ = fd;
    }
  }
  if (dirfd >= 0) ::close(dirfd);
  return e;
}

FileError File::createBelow(std::string_view folder, std::string_view name) {
  close();
  int dirfd = -1;
  std::string leaf;
  FileError e = folderOfName(folder, name, &dirfd, &leaf, true);
  if (e != FileError::Ok) return e;
  e = leaf.empty() ? FileError::IsFolder : createNewAt(dirfd, leaf, O_RDWR, &fd_);
  ::close(dirfd);
  return e;
}

void File::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

FileError File::write(const void* data, size_t length, size_t* written) {
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  FileError result = FileError::Ok;
  while (done < length) {
    ssize_t n = ::write(fd_, p + done, length - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      result = fromErrno(errno);
      break;
    }
    if (n == 0) {
      result = FileError::DiskFull;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (written) *written = done;
  return result;
}

FileError File::read(void* buffer, size_t length, size_t* got) {
  ssize_t n;
  do {
    n = ::read(fd_, buffer, length);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (got) *got = 0;
    return fromErrno(errno);
  }
  if (got) *got = static_cast<size_t>(n);
  return FileError::Ok;
}

FileError File::readAt(int64_t offset, void* buffer, size_t length, size_t* got) const {
  char* p = static_cast<char*>(buffer);
  size_t done = 0;
  FileError result = FileError::Ok;
  while (done < length) {
    const ssize_t n = ::pread(fd_, p + done, length - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      result = fromErrno(errno);
      break;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  *got = done;
  return result;
}

FileError File::writeAt(int64_t offset, const void* data, size_t length) {
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pwrite(fd_, p + done, length - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fromErrno(errno);
    }
    if (n == 0) return FileError::DiskFull;
    done += static_cast<size_t>(n);
  }
  return FileError::Ok;
}

FileError File::seek(int64_t offset) {
  return lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0 ? fromErrno(errno) : FileError::Ok;
}

FileError File::seekToEnd(int64_t* position) {
  off_t pos = lseek(fd_, 0, SEEK_END);
  if (pos < 0) return fromErrno(errno);
  if (position) *position = pos;
  return FileError::Ok;
}

FileError File::truncate(int64_t length) {
  return ftruncate(fd_, static_cast<off_t>(length)) < 0 ? fromErrno(errno) : FileError::Ok;
}

int64_t File::size() const {
  struct stat st {};
  if (fd_ < 0 || fstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

int64_t File::nameCount() const {
  struct stat st {};
  if (fd_ < 0 || fstat(fd_, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_nlink);
}

FileIdentity File::identity() const {
  struct stat st {};
  if (fd_ < 0 || fstat(fd_, &st) != 0) return {};
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

int64_t fileSize(std::string_view path) {
  struct stat st {};
  if (stat(native(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

bool fileExists(std::string_view path) { return fileSize(path) >= 0; }

int64_t plainFileSize(std::string_view path) {
  struct stat st {};
  if (lstat(native(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

FileError identityBelow(std::string_view folder, std::string_view name, FileIdentity* identity) {
  *identity = {};
  int dirfd = -1;
  std::string leaf;
  struct stat st {};
  const FileError e = regularBelow(folder, name, &dirfd, &leaf, &st);
  if (dirfd >= 0) ::close(dirfd);
  if (e == FileError::Ok) *identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return e;
}

bool folderExists(std::string_view path) {
  struct stat st {};
  return stat(native(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

FileError createFolder(std::string_view path) {
  std::string p = native(path);
  if (::mkdir(p.c_str(), 0755) == 0) return FileError::Ok;
  return fromErrno(errno);
}

FileError createFolders(std::string_view path) {
  std::string p = native(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty()) return FileError::NotFound;
  if (folderExists(p)) return FileError::Ok;
  size_t slash = p.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    FileError parent = createFolders(p.substr(0, slash));
    if (parent != FileError::Ok) return parent;
  }
  FileError e = createFolder(p);
  if (e == FileError::AlreadyExists && folderExists(p)) return FileError::Ok;
  return e;
}

FileError deleteFile(std::string_view path) {
  return ::unlink(native(path).c_str()) == 0 ? FileError::Ok : fromErrno(errno);
}

FileError renameFile(std::string_view from, std::string_view to) {
  return ::rename(native(from).c_str(), native(to).c_str()) == 0 ? FileError::Ok : fromErrno(errno);
}

FileError readFile(std::string_view path, std::string& contents) {
  contents.clear();
  File f;
  FileError e = f.open(path, File::Mode::ReadOnly);
  if (e != FileError::Ok) return e;
  char buf[65536];
  for (;;) {
    size_t got = 0;
    e = f.read(buf, sizeof buf, &got);
    if (e != FileError::Ok) return e;
    if (got == 0) return FileError::Ok;
    contents.append(buf, got);
  }
}

FileError writeFile(std::string_view path, std::string_view contents) {
  File f;
  FileError e = f.open(path, File::Mode::CreateOrTruncate);
  if (e != FileError::Ok) return e;
  return f.write(contents.data(), contents.size());
}

int64_t freeBytes(std::string_view folder) {
  std::string p = native(folder);
  if (p.empty()) return -1;
  // Walk up to the nearest folder that exists: the one whose file system receives
  // the files once the missing parts are created.
  for (;;) {
    struct statvfs vfs {};
    if (statvfs(p.c_str(), &vfs) == 0) {
      return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
    }
    if ((errno != ENOENT && errno != ENOTDIR) || p == "/" || p == ".") return -1;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    size_t slash = p.find_last_of('/');
    if (slash == std::string::npos) {
      p = ".";
    } else if (slash == 0) {
      p = "/";
    } else {
      p.resize(slash);
    }
  }
}

}  // namespace sys
