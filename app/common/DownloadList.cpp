#include "app/common/DownloadList.h"

#include "sys/Text.h"

namespace {

// Editors that save UTF-8 may put this mark before the first line; it is no part of
// the first address.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Takes one raw line into the list. Returns false when it is too long to be an
// address, which ends the reading.
bool takeLine(std::string_view raw, DownloadList& list) {
  if (raw.size() > kMaxDownloadListLineBytes) {
    list.status = DownloadListStatus::LineTooLong;
    return false;
  }
  const std::string_view line = sys::trimmed(raw);
  if (!line.empty()) list.lines.emplace_back(line);
  return true;
}

}  // namespace

DownloadList ParseDownloadList(std::string_view data) {
  DownloadList list;
  if (data.starts_with(kByteOrderMark)) data.remove_prefix(kByteOrderMark.size());
  const std::size_t size = data.size();
  std::size_t lineStart = 0;
  std::size_t i = 0;
  while (i < size) {
    const bool crlf = data[i] == '\r' && i + 1 < size && data[i + 1] == '\n';
    if (data[i] != '\n' && !crlf) {
      ++i;
      continue;
    }
    // The line end is the line feed, or the carriage return of a CR LF pair; both
    // bytes of the pair are consumed here.
    const std::size_t next = crlf ? i + 2 : i + 1;
    if (i > lineStart && !takeLine(data.substr(lineStart, i - lineStart), list)) return list;
    // A blank line's end is consumed with it, so it neither counts towards the next
    // line's length nor makes a short last line look long enough.
    lineStart = next;
    i = next;
  }
  if (size - lineStart >= 3) takeLine(data.substr(lineStart), list);
  return list;
}
