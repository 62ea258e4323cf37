// The target folder of one extraction, and the rule that turns an archive entry's
// name into a path below it.
//
// Used by the extraction actions on their own thread; holds only the folder text.
#pragma once

#include <string>
#include <string_view>

class CExtractTarget {
 public:
  // folder: UTF-8, "/" or "\\" as separators, with or without a final one.
  explicit CExtractTarget(std::string_view folder);

  // Creates the folder with all missing parents; false when that fails.
  bool Prepare() const;

  // The entry name made safe to place below the folder: cut at a zero byte,
  // ill-formed UTF-8 replaced, "\\" turned into "/", drive prefixes ("C:") and
  // leading separators dropped (as often as they repeat), everything up to and
  // including the last ".." component dropped, and empty and "." components
  // removed. An empty result means the entry has no place and is skipped.
  static std::string CleanName(std::string_view rawName);

  // The full path of a cleaned name.
  std::string PathOf(std::string_view cleanName) const;
  // Creates the folder of a cleaned name with its missing parents.
  bool CreateFolder(std::string_view cleanName) const;

 private:
  std::string folder_;  // without a final separator, "/" as separator
};
