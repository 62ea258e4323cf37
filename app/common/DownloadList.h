// The download list: the text file the dialog and the command-line front end fetch
// first, one file address per line.
//
// Parsing is pure (any thread, no state). The list keeps the bytes of each line as
// they came (UTF-8, the system code page here); a line that names alternative
// addresses separated by "|" stays one line, because the direct route tries the
// alternatives itself.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "downloadlib/base/DownloadLibTypes.h"

// One address line: trimmed of white space at both ends, never empty.
using DownloadListLine = std::string;

// The longest line the list may hold, in bytes, not counting its line end. A longer
// line means the list is not a download list at all (an HTML error page, a wrong
// address), so reading stops there.
inline constexpr std::size_t kMaxDownloadListLineBytes = 1023;

// The largest download list the front ends read: what the library holds at most.
// Anything larger is not a download list, and holding it whole would exhaust the
// memory; the front ends refuse a larger size before they allocate.
inline constexpr std::size_t kMaxDownloadListBytes = static_cast<std::size_t>(LIB_MAX_DATA_BYTES);

enum class DownloadListStatus {
  Ok,           // the whole text was read
  LineTooLong,  // reading stopped at a line over kMaxDownloadListLineBytes
};

// What reading a download list gave.
struct DownloadList {
  DownloadListStatus status = DownloadListStatus::Ok;
  // The lines in file order. With LineTooLong, the lines before the long one; the
  // front ends end the program then and use none of them.
  std::vector<DownloadListLine> lines;
};

// Splits the list into lines, after dropping a UTF-8 byte-order mark at the very
// start (only there, and only one). A line ends at a line feed, or at a carriage return
// directly followed by a line feed; any other carriage return is part of the line.
// Lines that are empty or white space only are skipped. Text after the last line
// end counts as a line only when it is at least 3 bytes long, so a stray byte or
// two at the end of the file is not taken for an address. An empty result with
// status Ok is an empty list, which the caller reports as a failed list download.
DownloadList ParseDownloadList(std::string_view data);
