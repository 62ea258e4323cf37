#include "downloadlib/api/LibraryRouteFactory.h"

#include "downloadlib/direct/CPlatFormDownloader.h"

void LibraryRouteFactory::Install() {
  static LibraryRouteFactory factory;
  CJobManager::SetRouteFactory(&factory);
}

std::unique_ptr<CJobDownloader> LibraryRouteFactory::CreateEngineRoute(IJobDownloadEventListener*) { return nullptr; }

std::unique_ptr<CJobDownloader> LibraryRouteFactory::CreateDirectRoute(IJobDownloadEventListener* manager) {
  return std::make_unique<CPlatFormDownloader>(manager);
}
