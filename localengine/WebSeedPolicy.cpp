#include "localengine/WebSeedPolicy.h"

#include <algorithm>

namespace localengine {

WebSeedPolicy::WebSeedPolicy(std::vector<std::string> urls, bool peersFirst, bool heldAtStart, int64_t nowMs)
    : urls_(std::move(urls)),
      peersFirst_(peersFirst),
      held_(peersFirst && heldAtStart),
      seedInSinceMs_(nowMs),
      heldSinceMs_(nowMs) {}

bool WebSeedPolicy::Tick(int64_t nowMs, int64_t peerRate, int64_t seedRate) {
  bool changed = false;
  for (auto it = outUntilMs_.begin(); it != outUntilMs_.end();) {
    if (it->second <= nowMs) {
      it = outUntilMs_.erase(it);
      changed = !held_;
    } else {
      ++it;
    }
  }
  if (!peersFirst_) return changed;
  // What peers must deliver for the servers to be held. In a swarm without a
  // seed (players starting together) every piece comes from the servers once:
  // peers giving a third of what the file got with its web seeds in already
  // take most bytes off them. With a seed, the seed can give what the servers
  // gave, and the servers stay in until peers nearly match them: a player whose
  // server is faster than its peers is not slowed by sharing.
  int64_t reference = serverRate_;
  if (!held_) {
    const int64_t rate = peerRate + seedRate;
    rateBeforeHold_ = rateBeforeHold_ == 0 ? rate : (rateBeforeHold_ + rate) / 2;
    serverRate_ = serverRate_ == 0 ? seedRate : (serverRate_ + seedRate) / 2;
    // A server still speeding up is past the mean of the seconds before.
    reference = std::max(serverRate_, seedRate);
  }
  const int64_t share = seeded_ ? reference * kSeededPeersEnoughPercent / 100 : rateBeforeHold_ / kPeersEnoughShare;
  const int64_t enough = std::max(kPeersEnoughBytesPerSecond, share);
  if (!held_) {
    if (nowMs - seedInSinceMs_ < kSeedInMinimumMs) return changed;
    measured_ = true;
    if (peerRate < enough) return changed;
    held_ = true;
    heldSinceMs_ = nowMs;
    return true;
  }
  if (!measured_ && nowMs - heldSinceMs_ < kStartGraceMs) return changed;  // peers are still being found
  // Peers fell short (or the servers' rate is not known yet): the servers are
  // asked again at once.
  const bool measure = !measured_ && nowMs - heldSinceMs_ >= kMeasureServersAfterMs;
  if (peerRate < enough || measure) return Release(nowMs);
  return changed;
}

bool WebSeedPolicy::TrackerAnswered(int64_t nowMs, int seeds) {
  // Only the answer of the start hold says what the player arrived at: a seed
  // that finishes in a crowd which started together leaves the crowd's rule.
  if (seeds > 0 && !measured_) seeded_ = true;
  if (!held_ || measured_ || seeds > 0) return false;
  return Release(nowMs);
}

bool WebSeedPolicy::Release(int64_t nowMs) {
  held_ = false;
  seedInSinceMs_ = nowMs;
  return true;
}

bool WebSeedPolicy::SeedFailed(const std::string& url) {
  if (outUntilMs_.count(url) || probing_.count(url)) return false;
  // libtorrent would wait about a minute before it asks this seed again.
  int64_t& backoff = backoffSeconds_[url];
  backoff = backoff == 0 ? kFirstSeedRetrySeconds : std::min(backoff * 2, kLongestSeedRetrySeconds);
  probing_.insert(url);
  return true;
}

void WebSeedPolicy::ProbeAnswered(int64_t nowMs, const std::string& url, bool answered, int64_t retryAfterSeconds) {
  if (!probing_.erase(url)) return;
  int64_t wait = answered ? 0 : backoffSeconds_[url];
  wait = std::max(wait, retryAfterSeconds);
  outUntilMs_[url] = nowMs + wait * 1000;
  if (answered) backoffSeconds_[url] = 0;
}

void WebSeedPolicy::Drop(const std::string& url) {
  urls_.erase(std::remove(urls_.begin(), urls_.end(), url), urls_.end());
  outUntilMs_.erase(url);
  backoffSeconds_.erase(url);
  probing_.erase(url);
}

std::vector<std::string> WebSeedPolicy::Wanted() const {
  std::vector<std::string> out;
  if (held_) return out;
  for (const std::string& url : urls_) {
    if (!outUntilMs_.count(url) && !probing_.count(url)) out.push_back(url);
  }
  return out;
}

}  // namespace localengine
