#include "localengine/ResumeStore.h"

#include <filesystem>

#include "sys/File.h"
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

std::string ResumeStore::Read(const std::string& key, size_t index) const {
  std::string saved;
  if (key.empty() || sys::readFile(RecordPath(key, index), saved) != sys::FileError::Ok) return {};
  return saved;
}

void ResumeStore::Write(const std::string& path, std::string_view bytes) {
  sys::createFolders(sys::parentOf(path));
  if (sys::writeFile(path + ".new", bytes) == sys::FileError::Ok) sys::renameFile(path + ".new", path);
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
