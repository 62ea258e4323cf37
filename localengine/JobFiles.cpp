#include "localengine/JobFiles.h"

#include <filesystem>
#include <system_error>

#include "downloadlib/rules/TransferRules.h"
#include "sys/File.h"
#include "sys/Paths.h"

namespace localengine {

namespace fs = std::filesystem;

std::string refusedJobFile(const std::string& folder, const std::string& name) {
  const std::string refused = transferrules::refusedFileName(name);
  if (!refused.empty()) return "local file name \"" + name + "\" refused, " + refused;
  if (folder.empty() || !sys::isAbsolutePath(folder)) return "folder \"" + folder + "\" is not an absolute path";
  return {};
}

std::string jobFilePath(const std::string& folder, const std::string& name) {
  return transferrules::localPath(folder, name);
}

std::string prepareJobFile(const std::string& folder, const std::string& name, int64_t keepUpTo, int64_t* present,
                           sys::FileIdentity* identity) {
  *present = 0;
  *identity = {};
  const std::string refused = refusedJobFile(folder, name);
  if (!refused.empty()) return refused;
  if (sys::createFolders(folder) != sys::FileError::Ok) return "folder \"" + folder + "\" cannot be made";
  // Each folder the name passes through is made here, or must already be a
  // folder itself: a link there would lead the file out of the job's folder.
  const std::string normalized = sys::normalizeSeparators(name);
  fs::path at = fs::path(sys::normalizeSeparators(folder));
  size_t start = 0;
  for (size_t slash = normalized.find('/'); slash != std::string::npos; slash = normalized.find('/', start)) {
    at /= normalized.substr(start, slash - start);
    start = slash + 1;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(at, ec);
    if (status.type() == fs::file_type::not_found) {
      if (!fs::create_directory(at, ec) && ec) return "folder \"" + at.string() + "\" cannot be made";
      continue;
    }
    if (status.type() != fs::file_type::directory) {
      return "\"" + at.string() + "\" is not a folder (a link or a file is in the way)";
    }
  }
  const std::string path = jobFilePath(folder, name);
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (status.type() == fs::file_type::regular && keepUpTo >= 0 && fs::hard_link_count(path, ec) == 1 && !ec) {
    const int64_t size = sys::fileSize(path);
    if (size >= 0 && size <= keepUpTo && sys::identityBelow(folder, name, identity) == sys::FileError::Ok) {
      *present = size;
      return {};
    }
  }
  // A new file: what was under the name is replaced, never written into, and
  // a link, FIFO or folder there is refused without being followed.
  sys::File file;
  const sys::FileError error = file.open(path, sys::File::Mode::CreateNew);
  if (error != sys::FileError::Ok) {
    return "local file \"" + path + "\" cannot be written, " + sys::describe(error);
  }
  *identity = file.identity();
  return {};
}

}  // namespace localengine
