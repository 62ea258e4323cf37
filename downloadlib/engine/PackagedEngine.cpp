/*
 * Decides whether the packaged engine has to be copied over the one in the engine folder, and
 * makes that copy. Both functions look at the disk and the settings afresh on each call, so no
 * state is kept between them.
 */
#include "downloadlib/engine/PackagedEngine.h"

#include <string>

#include "downloadlib/base/ServiceLog.h"
#include "downloadlib/engine/paths/CGetPath_V32.h"
#include "downloadlib/engine/extract/CExtractedFile.h"
#include "ndx/nodrixqos/util/utSettings.h"
#include "sys/ExecutableVersion.h"
#include "sys/File.h"

namespace {

constexpr uint32_t kEngineMode = 0755;

std::string packagedEngine() { return utGetSetting(utSetting::PackagedEngine); }

bool packagedEngineUsable(const std::string& path) { return !path.empty() && sys::plainFileSize(path) >= 0; }

}  // namespace

bool EngineInstalledOrPackaged() {
  return sys::fileExists(EngineExecutablePath()) || packagedEngineUsable(packagedEngine());
}

bool InstallPackagedEngine() {
  const std::string target = EngineExecutablePath();
  const std::string source = packagedEngine();
  const bool installed = sys::fileExists(target);
  if (!packagedEngineUsable(source)) return installed;
  // With a manifest the publisher's updates decide the version; a packaged
  // engine only fills an empty folder.
  if (installed && (!utGetSetting(utSetting::UpdateManifestUrl).empty() ||
                    sys::executableFileVersion(target) == sys::executableFileVersion(source))) {
    // Versions are compared for equality only: without a manifest, 1.2 installed and 1.3 packaged
    // differ, so the copy goes ahead.
    return true;
  }
  std::string bytes;
  CExtractedFile copy;
  const bool ok = sys::readFile(source, bytes) == sys::FileError::Ok && copy.Open(target) &&
                  copy.Write(bytes.data(), bytes.size()) && copy.Commit(kEngineMode, std::nullopt);
  servicelog::WriteLine(ok ? "[MeshloadLib] Packaged Engine Installed" : "[MeshloadLib] Packaged Engine Install Fail");
  // A failed copy still returns true if an engine was there before, since the target is replaced
  // only by Commit, the last step of the chain.
  return ok || installed;
}
