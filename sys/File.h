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
};

const char* describe(FileError e);

// An open file. Moves, never copies; closes on destruction.
class File {
 public:
  enum class Mode {
    CreateOrTruncate,  // write; created when missing, emptied when present
    OpenOrCreate,      // write; created when missing, kept as it is when present
    ReadOnly,          // read an existing file
  };

  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  FileError open(std::string_view path, Mode mode);
  void close();
  bool isOpen() const { return fd_ >= 0; }

  // Writes all bytes at the current position. On failure *written (when given)
  // says how many went out before it; DiskFull when the file system is full.
  FileError write(const void* data, size_t length, size_t* written = nullptr);
  // Reads up to length bytes; *got is 0 at the end of the file.
  FileError read(void* buffer, size_t length, size_t* got);
  FileError seek(int64_t offset);
  FileError seekToEnd(int64_t* position = nullptr);
  FileError truncate(int64_t length);
  // Size of the open file, or -1.
  int64_t size() const;

 private:
  int fd_ = -1;
};

// Size of a file, or -1 when it does not exist or is not a regular file.
int64_t fileSize(std::string_view path);
bool fileExists(std::string_view path);
bool folderExists(std::string_view path);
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
