// The resume records of the engine's jobs: one folder per job key under the
// engine folder's "resume", one record per file ("<index>.resume"), each
// written aside and renamed so that a crash never leaves half a record.
//
// Jobs without a key keep no resume data: every call does nothing for them.
// The engine's thread only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace localengine {

class ResumeStore {
 public:
  explicit ResumeStore(std::string engineFolder) : folder_(std::move(engineFolder)) {}

  // The folder of a key's records; empty for an empty key.
  std::string Folder(const std::string& key) const;
  // The record of a key's file; empty for an empty key.
  std::string RecordPath(const std::string& key, size_t index) const;
  // True when the key has records left by an earlier run.
  bool HasRecords(const std::string& key) const;
  // The record of a key's file; empty when there is none.
  std::string Read(const std::string& key, size_t index) const;
  // Writes a record at a path from RecordPath.
  static void Write(const std::string& path, std::string_view bytes);
  void Delete(const std::string& key, size_t index) const;
  void DeleteAll(const std::string& key) const;

 private:
  std::string folder_;
};

}  // namespace localengine
