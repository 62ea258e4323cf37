// Files and folders, with the outcomes the downloader acts on (already exists,
// disk full). Paths are UTF-8 text; "/" and "\\" are both accepted as separators.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sys {

enum class FileError {
  Ok = 0,
  AlreadyExists,
  NotFound,
  AccessDenied,
  DiskFull,
  IsFolder,
  Failed,
  NotRegularFile,  // a symbolic link, FIFO, device or socket where a file was to be
  NotSameFile,     // the name now holds another file than the one opened before
};

const char* describe(FileError e);

// What tells one file from another: two openings with the same identity reach
// the same file, whatever names lead to it.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// An open file. Moves, never copies; closes on destruction.
class File {
 public:
  enum class Mode {
    CreateOrTruncate,  // write; created when missing, emptied when present
    OpenOrCreate,      // write; created when missing, kept as it is when present
    ReadOnly,          // read an existing file
    // Write a new file under the name, for files whose name someone else may
    // have taken first (a shared folder). A regular file of that name is removed
    // and never written into, since other names may link to its bytes; a
    // symbolic link, FIFO, device or socket is refused (NotRegularFile) and a
    // folder too (IsFolder), without following or opening it.
    CreateNew,
    // Append to a file of this user's own, such as a log: created when missing;
    // an existing one is used only when it is a regular file with no other name,
    // owned by this user (AccessDenied otherwise), so that nothing put under the
    // name leads the writes elsewhere. Links and special files are refused as
    // with CreateNew.
    AppendOwn,
  };

  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  FileError open(std::string_view path, Mode mode);
  // Opens for writing, as it is, the file that an earlier CreateNew opening made
  // (expected: that opening's identity), never through a symbolic link.
  // NotSameFile when the name now holds another regular file, NotRegularFile or
  // IsFolder as with CreateNew. A file that has gone is made anew as with
  // CreateNew: it starts empty, with an identity of its own.
  FileError reopen(std::string_view path, const FileIdentity& expected);
  // Opens for reading and writing the regular file that a relative name leads
  // to below a folder. The folder is taken as given; from there each folder of
  // the name and the file itself are opened without following a symbolic link:
  // NotRegularFile when a link, FIFO, device or socket is on the way,
  // NotFound when a part is missing. Nothing is created.
  FileError openBelow(std::string_view folder, std::string_view name);
  // A new file for reading and writing under a relative name below a folder,
  // walked as openBelow walks it, making the missing folders on the way; what
  // the name held is replaced as with CreateNew, and refused likewise.
  FileError createBelow(std::string_view folder, std::string_view name);
  void close();
  bool isOpen() const { return fd_ >= 0; }

  // Writes all bytes at the current position. On failure *written (when given)
  // says how many went out before it; DiskFull when the file system is full.
  FileError write(const void* data, size_t length, size_t* written = nullptr);
  // Reads up to length bytes; *got is 0 at the end of the file.
  FileError read(void* buffer, size_t length, size_t* got);
  FileError seek(int64_t offset);
  // Reads and writes at an offset, leaving the position alone, so that threads
  // may share the file. readAt reads until length or the end of the file:
  // *got short of length means the file ends there.
  FileError readAt(int64_t offset, void* buffer, size_t length, size_t* got) const;
  // Writes all bytes; DiskFull when the file system is full.
  FileError writeAt(int64_t offset, const void* data, size_t length);
  FileError seekToEnd(int64_t* position = nullptr);
  FileError truncate(int64_t length);
  // Size of the open file, or -1.
  int64_t size() const;
  // How many names the open file has (hard links), or -1.
  int64_t nameCount() const;
  // The open file's identity; all zero when none is open.
  FileIdentity identity() const;

 private:
  friend FileError setFilePermissions(const File& file, uint32_t mode);
  friend FileError setFileModifiedTime(const File& file, int64_t seconds);

  int fd_ = -1;
};

// Size of a file, or -1 when it does not exist or is not a regular file.
int64_t fileSize(std::string_view path);
bool fileExists(std::string_view path);
// Size of the regular file that the name itself holds, or -1: a symbolic link is
// not followed, so only a file that is where the name says counts.
int64_t plainFileSize(std::string_view path);
bool folderExists(std::string_view path);
// The identity of the regular file that a relative name leads to below a
// folder, walked as File::openBelow walks it (no link followed below the
// folder); the file is not opened. The errors are openBelow's.
FileError identityBelow(std::string_view folder, std::string_view name, FileIdentity* identity);
// One folder; AlreadyExists when a folder (or file) of that name is there.
FileError createFolder(std::string_view path);
// The folder and every missing parent; Ok when it already exists as a folder.
FileError createFolders(std::string_view path);
FileError deleteFile(std::string_view path);
FileError renameFile(std::string_view from, std::string_view to);
// Whole-file helpers.
FileError readFile(std::string_view path, std::string& contents);
FileError writeFile(std::string_view path, std::string_view contents);

// Free bytes for the user on the file system that holds the folder; when the
// folder does not exist yet, the nearest existing ancestor's. -1 on failure.
int64_t freeBytes(std::string_view folder);

}  // namespace sys
