// The one-line progress text of qdxdl, built from a job's progress record with the
// same size, rate and duration texts the dialog shows.
//
// Pure; any thread.
#pragma once

#include <string>

#include "downloadlib/base/DownloadLibTypes.h"

// "name [i/n]  received / total  elapsed HH:MM:SS  left HH:MM:SS  rate", where i
// counts from 1 and n is the number of listed files. The time left shows as
// "--:--:--" while the speed is still 0.
std::string FormatProgressLine(const JobProgressInfo& info, int listedFiles);

// The line cut to at most columns characters (counted as UTF-8 code points), so a
// terminal never wraps it; columns of 0 or less leave it whole.
std::string FitToColumns(const std::string& line, int columns);
