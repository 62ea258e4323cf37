// The routes the library itself runs jobs on: the one place that knows the route
// classes, so that the job manager does not.
//
// The engine route (CEngineDownloader) is made while the update-manifest setting
// names a manifest or an engine is installed or packaged (PackagedEngine.h), with
// the library's launcher (MakeEngineLauncher, CEngineLauncher.h); without either
// the direct route (CPlatFormDownloader) is the current route for every job. The
// entry points install the factory when the library starts (Install); it lives
// for the process.
#pragma once

#include <memory>

#include "downloadlib/CJobManager.h"

class LibraryRouteFactory : public CJobManager::RouteFactory {
 public:
  // Installs the process-wide factory as the job manager's. Any thread.
  static void Install();

  std::unique_ptr<CJobDownloader> CreateEngineRoute(IJobDownloadEventListener* manager) override;
  std::unique_ptr<CJobDownloader> CreateDirectRoute(IJobDownloadEventListener* manager) override;
};
