// The engine paths: maker folder = the user's data folder + "Tavrel/", engine folder =
// maker folder + "qdxDownloadV32/", executable = engine folder + "QDXDownloadV32.exe".
// Nothing is created here. Any thread.
#pragma once

#include <string>

#include "downloadlib/engine/paths/IGetPath.h"

class CGetPath_V32 : public IGetPath {
 public:
  void MakerFolder(std::string& out) const override;
  void EngineFolder(std::string& out) const override;
  void EngineExecutable(std::string& out) const override;
};

// The process-wide path provider.
const IGetPath& EnginePaths();
// Shortcuts over EnginePaths().
std::string EngineFolderPath();
std::string EngineExecutablePath();
