/*
 * Cuts a list address down to its folder and reads checksum lines into a map from file name to
 * hash, stopping at the first line it cannot accept.
 */
#include "app/common/PublishedChecksums.h"

namespace publishedsums {

std::string FolderOf(std::string_view listUrl) {
  const size_t slash = listUrl.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(listUrl.substr(0, slash + 1));
}

bool Parse(std::string_view text, std::map<std::string, std::string>* byName) {
  byName->clear();
  while (!text.empty()) {
    size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    // 64 hex digits, two separator characters and at least one character of name make 67.
    if (line.size() < 67 || (line[64] != ' ') || (line[65] != ' ' && line[65] != '*')) return false;
    std::string hex(line.substr(0, 64));
    for (char& c : hex) {
      if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    // A repeated name fails even with an equal hash, and the map then still holds the earlier
    // entries.
    if (!byName->emplace(std::string(line.substr(66)), std::move(hex)).second) return false;
  }
  return true;
}

}  // namespace publishedsums
