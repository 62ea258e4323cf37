// Whether a file's sources can still deliver, decided from the bad pieces its
// web seeds sent, how they answer, its progress and the time.
//
// A web seed whose pieces fail their hash check a few times, or that answers a
// ranged request with the whole file, is dropped for the file's job and never
// asked again. A file that gained no verified byte for a long while, with the
// network up, has no source left that delivers: its job is given back to the
// client, whose own route ends it with a reason of its own.
//
// A pure unit: no libtorrent, no clock of its own (every call takes the time,
// milliseconds of a monotonic clock). The engine's thread only.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace localengine {

class SourceHealth {
 public:
  // Bad pieces that drop a web seed.
  static constexpr int kBadPiecesToDrop = 3;
  // A file without progress for this long has no source that delivers.
  static constexpr int64_t kNoProgressGiveBackMs = 60000;

  explicit SourceHealth(int64_t nowMs) : progressMs_(nowMs) {}

  // A piece this web seed sent failed its hash check. True when the seed is
  // dropped by it (once).
  bool BadPiece(const std::string& url);
  // The web seed cannot serve ranges (or sends what was not asked): dropped at
  // once. True when it was not dropped before.
  bool Drop(const std::string& url);
  bool Dropped(const std::string& url) const { return dropped_.count(url) != 0; }

  // Once a second while the file downloads: the bytes of it verified so far, and
  // whether the file can wait without it counting (the network is down, the
  // disk full). True when the file has gone without progress for the bound.
  bool Stalled(int64_t nowMs, int64_t verifiedBytes, bool waiting);

 private:
  std::map<std::string, int> badPieces_;
  std::set<std::string> dropped_;
  int64_t mostBytes_ = 0;
  int64_t progressMs_;
};

}  // namespace localengine
