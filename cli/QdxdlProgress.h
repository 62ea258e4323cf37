// The one-line progress text of qdxdl, built from a job's progress record with the
// same size, rate and duration texts the dialog shows.
//
// Pure; any thread.
#pragma once

#include <string>

#include "app/common/IDownloadPresenter.h"
#include "downloadlib/base/DownloadLibTypes.h"

// "name [i/n]  received / total  elapsed HH:MM:SS  left HH:MM:SS  rate", where i
// counts from 1 and n is the number of listed files. The time left shows as
// "--:--:--" while the speed is still 0 or the time left is unknown (negative).
std::string FormatProgressLine(const JobProgressInfo& info, int listedFiles);

// The line cut to at most columns characters (counted as UTF-8 code points), so a
// terminal never wraps it; columns of 0 or less leave it whole.
std::string FitToColumns(const std::string& line, int columns);

// What came from other players and went to them, for the summary: "from other
// players 48 %, sent 96.00 MB"; empty when no byte came from or went to one.
std::string FormatSharingSummary(const JobTransferInfo& transfer);

// The line that tells what the download engine does: "updating the download
// engine: 1.00 MB / 3.00 MB", "starting the download engine", ...
std::string FormatEngineStatus(const EngineStatus& status);
