/*
 * Builds the engine paths in layers: each method first has the one above it fill out, then appends
 * its own part, so a changed folder name carries through to the executable. Earlier text in out is
 * replaced.
 */
#include "downloadlib/engine/paths/CGetPath_V32.h"

#include "sys/Paths.h"

void CGetPath_V32::MakerFolder(std::string& out) const {
  out = sys::userDataFolder();
  // Without a data folder the paths stay relative, under the current folder.
  if (!out.empty() && out.back() != sys::kPathSeparator) out += sys::kPathSeparator;
  out += "Tavrel/";
}

void CGetPath_V32::EngineFolder(std::string& out) const {
  MakerFolder(out);
  out += "qdxDownloadV32/";
}

void CGetPath_V32::EngineExecutable(std::string& out) const {
  EngineFolder(out);
  out += "QDXDownloadV32.exe";
}

const IGetPath& EnginePaths() {
  // Built once on the first call, even when several threads make it together.
  static const CGetPath_V32 paths;
  return paths;
}

std::string EngineFolderPath() {
  std::string out;
  EnginePaths().EngineFolder(out);
  return out;
}

std::string EngineExecutablePath() {
  std::string out;
  EnginePaths().EngineExecutable(out);
  return out;
}
