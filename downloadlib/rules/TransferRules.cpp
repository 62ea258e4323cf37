/*
 * Checks a name part by part and joins a folder with a name; localPath only joins, so a name must
 * pass refusedFileName first.
 */
#include "downloadlib/rules/TransferRules.h"

#include "sys/Paths.h"

namespace transferrules {

std::string refusedFileName(std::string_view name) {
  if (name.empty()) return "the name is empty";
  if (name.front() == '/' || name.front() == '\\') return "the name is an absolute path";
  size_t start = 0;
  for (;;) {
    const size_t end = name.find_first_of("/\\", start);
    const std::string_view part = name.substr(start, end == std::string_view::npos ? name.npos : end - start);
    // A trailing or doubled separator is refused as well: "a/" leaves an empty part once start is
    // 2.
    if (part.empty() || part == "." || part == "..") return "the name does not stay inside the folder";
    if (end == std::string_view::npos) return {};
    start = end + 1;
  }
}

std::string localPath(std::string_view folder, std::string_view name) {
  std::string out = sys::normalizeSeparators(folder);
  if (out.empty() || out.back() != '/') out += '/';
  return out + sys::normalizeSeparators(name);
}

}  // namespace transferrules
