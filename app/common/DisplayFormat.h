// The texts of the progress display: sizes, rates and durations.
//
// Binary units (1 KB = 1024 bytes) and fixed English unit words, rounded the way
// printf rounds. The results are UTF-8; the dialog turns them into its own text
// type. Any thread; no state.
#pragma once

#include <cstdint>
#include <string>

// "N Bytes" below 1024 (negative values included), then "%.2f" with KB, MB, GB or
// TB; the empty text from 1024 TB on. Callers convert 64-bit byte counts to double.
std::string FormatByteSize(double bytes);

// "0.0 Bytes" for 0 or less, "N Bytes" below 1024 (no rate suffix), then "%0.2f"
// with KB/Sec, MB/Sec, GB/Sec or TB/Sec; "0.0 Bytes" again from 1024 TB/Sec on.
std::string FormatByteRate(double bytesPerSecond);

// "HH:MM:SS" of the hours within the day, so whole days are not shown. A negative
// duration (an estimate that overshot) shows as "00:00:00".
std::string FormatDuration(std::int64_t seconds);

// The time left: FormatDuration of seconds, or "--:--:--" while it is unknown
// (negative).
std::string FormatTimeLeft(std::int64_t seconds);

// The share of the received bytes that came from other players, in whole percent;
// -1 when no byte came from or went to another player, so there is nothing to
// tell.
int PeerSharePercent(std::int64_t fromPeers, std::int64_t fromServers, std::int64_t toPeers);
