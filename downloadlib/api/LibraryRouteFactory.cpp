#include "downloadlib/api/LibraryRouteFactory.h"

#include "downloadlib/direct/CPlatFormDownloader.h"
#include "downloadlib/engine/CEngineDownloader.h"
#include "downloadlib/engine/MakeEngineLauncher.h"
#include "ndx/nodrixqos/util/utSettings.h"

void LibraryRouteFactory::Install() {
  static LibraryRouteFactory factory;
  CJobManager::SetRouteFactory(&factory);
}

std::unique_ptr<CJobDownloader> LibraryRouteFactory::CreateEngineRoute(IJobDownloadEventListener* manager) {
  // Without an update manifest there is no engine to keep: every job starts on
  // the direct route at once.
  if (utGetSetting(utSetting::UpdateManifestUrl).empty()) return nullptr;
  return std::make_unique<CEngineDownloader>(manager, &MakeEngineLauncher);
}

std::unique_ptr<CJobDownloader> LibraryRouteFactory::CreateDirectRoute(IJobDownloadEventListener* manager) {
  return std::make_unique<CPlatFormDownloader>(manager);
}
