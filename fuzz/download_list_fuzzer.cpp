// Feeds arbitrary bytes to the download-list reader: every line it gives must be
// an address line (not empty, trimmed, without a line feed, within the length
// bound), and a list it stopped reading must say so.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/common/DownloadList.h"

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const DownloadList list = ParseDownloadList(text);
  size_t bytes = 0;
  for (const DownloadListLine& line : list.lines) {
    if (line.empty() || isSpace(line.front()) || isSpace(line.back())) std::abort();
    if (line.find('\n') != DownloadListLine::npos || line.size() > kMaxDownloadListLineBytes) std::abort();
    bytes += line.size();
  }
  if (bytes > size) std::abort();
  if (list.status != DownloadListStatus::Ok && list.status != DownloadListStatus::LineTooLong) std::abort();
  return 0;
}
