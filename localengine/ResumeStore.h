// The resume records of the engine's jobs: one folder per job key under the
// engine folder's "resume", one record per file ("<index>.resume"), each
// written aside and renamed so that a crash never leaves half a record.
//
// A record holds libtorrent's resume data after a first line with the size and
// modification time its file had when it was written. A record is trusted only
// while its file still has both: a file changed since (or a record from
// elsewhere) has its pieces checked instead.
//
// Jobs without a key keep no resume data: every call does nothing for them.
// The engine's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace localengine {

class ResumeStore {
 public:
  // What a file was when its record was written; a missing file has size -1.
  struct FileStamp {
    int64_t size = -1;
    int64_t modifiedNs = 0;
    bool operator==(const FileStamp&) const = default;
  };
  static FileStamp StampOf(const std::string& filePath);
  // A record's parts: its file's stamp and libtorrent's resume data; size -1
  // and no data when the bytes are not a record.
  struct Record {
    FileStamp stamp;
    std::string data;
  };
  static Record Parse(std::string_view bytes);

  explicit ResumeStore(std::string engineFolder) : folder_(std::move(engineFolder)) {}

  // The folder of a key's records; empty for an empty key.
  std::string Folder(const std::string& key) const;
  // The record of a key's file; empty for an empty key.
  std::string RecordPath(const std::string& key, size_t index) const;
  // True when the key has records left by an earlier run.
  bool HasRecords(const std::string& key) const;
  // The resume data of a key's file at filePath; empty when there is none, or
  // when the file is no longer as the record saw it.
  std::string Read(const std::string& key, size_t index, const std::string& filePath) const;
  // Writes a record at a path from RecordPath: the resume data and its file's stamp.
  static void Write(const std::string& path, std::string_view bytes, const FileStamp& stamp);
  void Delete(const std::string& key, size_t index) const;
  void DeleteAll(const std::string& key) const;

 private:
  std::string folder_;
};

}  // namespace localengine
