// Attributes of files that extracted archives carry: permission bits and the time
// of last modification. Paths are UTF-8 text; "/" and "\\" are both accepted as
// separators. Any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "sys/File.h"

namespace sys {

// Sets the permission bits of a file (rwx for owner, group and others). Bits
// beyond 0777 (set-user-id, set-group-id, sticky) are never set.
FileError setFilePermissions(std::string_view path, uint32_t mode);

// Sets the time of last modification (and of last access) to seconds since 1970.
FileError setFileModifiedTime(std::string_view path, int64_t seconds);

// The same for an open file: no name is looked up again, so nothing put under
// the name since the opening (a symbolic link) is touched instead.
FileError setFilePermissions(const File& file, uint32_t mode);
FileError setFileModifiedTime(const File& file, int64_t seconds);

// What tells one version of a file from the next without reading it: the time
// of last modification (nanoseconds since 1970), the size and the file's
// identity (a file renamed over the name is another one). All zero when the
// name holds no file.
struct FileStamp {
  int64_t modifiedNs = 0;
  int64_t size = 0;
  uint64_t identity = 0;
  bool operator==(const FileStamp&) const = default;
};
FileStamp fileStamp(std::string_view path);
// The same for a regular file at the name itself; all zero when the name is a
// symbolic link or anything but a regular file.
FileStamp regularFileStamp(std::string_view path);

}  // namespace sys
