#include "localengine/ResumeStore.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>

#include "sys/File.h"
#include "sys/FileAttributes.h"
#include "sys/Paths.h"

namespace localengine {
namespace {

// A key names its resume folder in hexadecimal: hosts use any text as the key
// (the download folder, say), and none of it may reach the path as it is.
std::string keyFolderName(const std::string& key) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : key) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// The first line of a record: its file's size and modification time.
constexpr const char* kStampWritten = "file %" PRId64 " %" PRId64;
constexpr const char* kStampRead = "file %" SCNd64 " %" SCNd64;

}  // namespace

std::string ResumeStore::Folder(const std::string& key) const {
  return key.empty() ? std::string() : sys::joinPath(sys::joinPath(folder_, "resume"), keyFolderName(key));
}

std::string ResumeStore::RecordPath(const std::string& key, size_t index) const {
  return key.empty() ? std::string() : sys::joinPath(Folder(key), std::to_string(index) + ".resume");
}

bool ResumeStore::HasRecords(const std::string& key) const {
  const std::string folder = Folder(key);
  std::error_code ec;
  return !folder.empty() && std::filesystem::is_directory(folder, ec) && !std::filesystem::is_empty(folder, ec);
}

ResumeStore::FileStamp ResumeStore::StampOf(const std::string& filePath) {
  const sys::FileStamp stamp = sys::regularFileStamp(filePath);
  if (stamp == sys::FileStamp{}) return {};
  return {stamp.size, stamp.modifiedNs};
}

ResumeStore::Record ResumeStore::Parse(std::string_view bytes) {
  const size_t end = bytes.find('\n');
  if (end == std::string_view::npos) return {};
  Record record;
  const std::string line(bytes.substr(0, end));
  if (std::sscanf(line.c_str(), kStampRead, &record.stamp.size, &record.stamp.modifiedNs) != 2 ||
      record.stamp.size < 0) {
    return {};
  }
  record.data = std::string(bytes.substr(end + 1));
  return record;
}

std::string ResumeStore::Read(const std::string& key, size_t index, const std::string& filePath) const {
  std::string saved;
  if (key.empty() || sys::readFile(RecordPath(key, index), saved) != sys::FileError::Ok) return {};
  Record record = Parse(saved);
  if (record.stamp.size < 0 || !(record.stamp == StampOf(filePath))) return {};
  return std::move(record.data);
}

void ResumeStore::Write(const std::string& path, std::string_view bytes, const FileStamp& stamp) {
  // A file that cannot be looked at gets no record: it would never be trusted.
  if (stamp.size < 0) return;
  char line[80];
  std::snprintf(line, sizeof line, kStampWritten, stamp.size, stamp.modifiedNs);
  std::string record = std::string(line) + "\n";
  record.append(bytes);
  sys::createFolders(sys::parentOf(path));
  if (sys::writeFile(path + ".new", record) == sys::FileError::Ok) sys::renameFile(path + ".new", path);
}

void ResumeStore::Delete(const std::string& key, size_t index) const {
  if (!key.empty()) sys::deleteFile(RecordPath(key, index));
}

void ResumeStore::DeleteAll(const std::string& key) const {
  if (key.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(Folder(key), ec);
}

}  // namespace localengine
