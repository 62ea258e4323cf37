/*
 * Turns progress, engine and sharing records into text for a terminal. The functions keep no state
 * and do not call one another, so a caller passes a finished line through FitToColumns itself when
 * the width matters.
 */
#include "cli/QdxdlProgress.h"

#include <algorithm>
#include <cstring>

#include "app/common/DisplayFormat.h"

std::string FormatProgressLine(const JobProgressInfo& info, int listedFiles) {
  // The name may fill its array with no terminator, so the length is bounded by the array size.
  const std::string name(info.fileName, strnlen(info.fileName, sizeof info.fileName));
  std::string line = name + " [" + std::to_string(info.fileIndex + 1) + "/" + std::to_string(listedFiles) + "]";
  line += "  " + FormatByteSize(static_cast<double>(info.done)) + " / " +
          FormatByteSize(static_cast<double>(info.total));
  line += "  elapsed " + FormatDuration(info.elapsed);
  // Without a speed the estimate means nothing.
  line += "  left " + (info.speed > 0 ? FormatTimeLeft(info.remaining) : std::string("--:--:--"));
  line += "  " + FormatByteRate(info.speed);
  return line;
}

std::string FitToColumns(const std::string& line, int columns) {
  if (columns <= 0) return line;
  int counted = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    // Continuation bytes belong to the character before them.
    if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
    // Tested only at the first byte of a character, so the cut does not split one. With columns 2,
    // "a", a two-byte "é" and "b" get here at byte 3 with two counted, and the first three bytes
    // are returned.
    if (counted == columns) return line.substr(0, i);
    ++counted;
  }
  return line;
}

std::string FormatEngineStatus(const EngineStatus& status) {
  switch (status.step) {
    case EngineStep::Updating:
      // An updateSize of 0 leaves out the total, so only the received amount shows.
      return "updating the download engine: " + FormatByteSize(static_cast<double>(status.updateDone)) +
             (status.updateSize > 0 ? " / " + FormatByteSize(static_cast<double>(status.updateSize)) : "");
    case EngineStep::Starting:
      return "starting the download engine";
    case EngineStep::TookJob:
      return "the download engine has taken the download";
    case EngineStep::GaveBack:
      return "the download engine gave the download back; downloading directly";
    case EngineStep::Unavailable:
      return std::string("the download engine is unavailable (") +
             (status.reason == EngineUnavailableReason::FolderUnusable ? "its folder cannot be used"
                                                                       : "it could not be updated or started") +
             "); downloading directly";
  }
  return {};
}

std::string FormatSharingSummary(const JobTransferInfo& transfer) {
  const int percent = PeerSharePercent(transfer.fromPeers, transfer.fromServers, transfer.toPeers);
  // A share of 0 still gives a line; only a negative result leaves the summary out.
  if (percent < 0) return {};
  return "from other players " + std::to_string(percent) + " %, sent " +
         FormatByteSize(static_cast<double>(std::max<int64_t>(transfer.toPeers, 0)));
}
