// Names the per-user folder that holds the local engine, its update files and the
// library's service log.
#pragma once

#include <string>

class IGetPath {
 public:
  // slot 0
  virtual ~IGetPath() = default;
  // slot 1: the maker's folder, ending with a separator.
  virtual void MakerFolder(std::string& out) const = 0;
  // slot 2: the engine folder, ending with a separator.
  virtual void EngineFolder(std::string& out) const = 0;
  // slot 3: the engine executable.
  virtual void EngineExecutable(std::string& out) const = 0;
};
