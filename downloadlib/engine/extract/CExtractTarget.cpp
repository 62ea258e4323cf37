/*
 * Turns an archive entry's name into a path below one target folder. CleanName works on text alone
 * and yields a relative name with "/" between its parts; PathOf and CreateFolder join that result
 * to folder_, so they expect names that went through it first.
 */
#include "downloadlib/engine/extract/CExtractTarget.h"

#include <vector>

#include "sys/File.h"
#include "sys/Paths.h"
#include "sys/Text.h"

CExtractTarget::CExtractTarget(std::string_view folder) : folder_(sys::normalizeSeparators(folder)) {
  while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
}

bool CExtractTarget::Prepare() const { return !folder_.empty() && sys::createFolders(folder_) == sys::FileError::Ok; }

std::string CExtractTarget::CleanName(std::string_view rawName) {
  rawName = rawName.substr(0, rawName.find('\0'));
  std::string name = sys::utf16ToUtf8(sys::utf8ToUtf16(rawName));
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  size_t start = 0;
  for (;;) {
    // The two prefixes can alternate: for "C:/D:/x" start moves through 2, 3, 5 and 6, leaving
    // "x".
    if (name.size() - start >= 2 && name[start + 1] == ':') {
      start += 2;
    } else if (start < name.size() && name[start] == '/') {
      ++start;
    } else {
      break;
    }
  }
  std::vector<std::string_view> parts;
  std::string_view rest = std::string_view(name).substr(start);
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // "a/../b/./c" collects a, drops it here, then collects b and c, giving "b/c".
    if (part == "..") {
      parts.clear();  // whatever led up to it is dropped, never climbed out of
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
  }
  std::string clean;
  for (std::string_view part : parts) {
    if (!clean.empty()) clean += '/';
    clean += part;
  }
  return clean;
}

std::string CExtractTarget::PathOf(std::string_view cleanName) const {
  std::string path = folder_;
  // The constructor leaves a lone "/" as it is, so the root folder gets no second separator.
  if (path.empty() || path.back() != '/') path += '/';
  path += cleanName;
  return path;
}

bool CExtractTarget::CreateFolder(std::string_view cleanName) const {
  return sys::createFolders(PathOf(cleanName)) == sys::FileError::Ok;
}
