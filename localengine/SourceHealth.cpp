#include "localengine/SourceHealth.h"

#include <algorithm>

namespace localengine {

bool SourceHealth::BadPiece(const std::string& url) {
  if (Dropped(url)) return false;
  if (++badPieces_[url] < kBadPiecesToDrop) return false;
  return Drop(url);
}

bool SourceHealth::Drop(const std::string& url) { return dropped_.insert(url).second; }

bool SourceHealth::Stalled(int64_t nowMs, int64_t verifiedBytes, bool waiting) {
  // Only a new high counts: a piece fetched again after it failed brings the
  // file back to where it was, no further.
  if (verifiedBytes > mostBytes_ || waiting) {
    mostBytes_ = std::max(mostBytes_, verifiedBytes);
    progressMs_ = nowMs;
    return false;
  }
  return nowMs - progressMs_ >= kNoProgressGiveBackMs;
}

}  // namespace localengine
