#include "localengine/JobFiles.h"

#include "downloadlib/rules/TransferRules.h"
#include "sys/File.h"
#include "sys/Paths.h"

namespace localengine {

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
  // Below the job's folder, each folder the name passes through is made or must
  // already be a folder itself, and the file is reached without following a
  // link: a link anywhere there would lead the file out of the job's folder.
  const std::string path = jobFilePath(folder, name);
  sys::File file;
  if (keepUpTo >= 0 && file.openBelow(folder, name) == sys::FileError::Ok && file.nameCount() == 1) {
    const int64_t size = file.size();
    if (size >= 0 && size <= keepUpTo) {
      *present = size;
      *identity = file.identity();
      return {};
    }
  }
  // A new file: what was under the name is replaced, never written into, and
  // a link, FIFO or folder there is refused without being followed.
  const sys::FileError error = file.createBelow(folder, name);
  if (error != sys::FileError::Ok) {
    return "local file \"" + path + "\" cannot be written, " + sys::describe(error);
  }
  *identity = file.identity();
  return {};
}

}  // namespace localengine
