#include "downloadlib/api/LibraryRouteFactory.h"

#include "downloadlib/direct/CPlatFormDownloader.h"
#include "downloadlib/engine/CEngineDownloader.h"
#include "downloadlib/engine/CEngineLauncher.h"
#include "downloadlib/engine/PackagedEngine.h"
#include "ndx/nodrixqos/util/utSettings.h"

void LibraryRouteFactory::Install() {
  static LibraryRouteFactory factory;
  CJobManager::SetRouteFactory(&factory);
}

std::unique_ptr<CJobDownloader> LibraryRouteFactory::CreateEngineRoute(IJobDownloadEventListener* manager) {
  // Without an update manifest and without an engine, installed or packaged,
  // there is no engine to start: every job starts on the direct route at once.
  if (utGetSetting(utSetting::UpdateManifestUrl).empty() && !EngineInstalledOrPackaged()) return nullptr;
  return std::make_unique<CEngineDownloader>(manager, &MakeEngineLauncher);
}

std::unique_ptr<CJobDownloader> LibraryRouteFactory::CreateDirectRoute(IJobDownloadEventListener* manager) {
  return std::make_unique<CPlatFormDownloader>(manager);
}
