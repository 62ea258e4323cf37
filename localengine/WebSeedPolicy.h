// When a file's web seeds (the publisher's servers) are asked, decided from the
// rates the file gets, its tracker's answer, the seeds' failures and the time.
//
// Peers go first: while peers deliver enough (a share of the file's rate in a
// crowd without a seed, nearly the servers' rate once a seed is in the swarm),
// the web seeds are held out; when they fall short, the servers
// are let back in at once. A file whose metainfo
// names trackers starts held, for a short while, until its tracker says whether
// the swarm has a seed; a file held from its start has its servers let in once,
// later, to learn what they give. A web seed that fails is taken out, probed, and
// put back after a backoff that honours the server's Retry-After.
//
// A pure unit: no libtorrent, no clock of its own (every call takes the time,
// milliseconds of a monotonic clock). The engine's thread only.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace localengine {

class WebSeedPolicy {
 public:
  // Peers deliver enough when they give at least this, and, in a swarm without
  // a seed, at least this share (1/N) of what the file got with its web seeds
  // in; in a swarm with a seed, at least this percentage of what the web seeds
  // gave it while they were in (holding them then costs the player at most a
  // tenth of its rate).
  static constexpr int64_t kPeersEnoughBytesPerSecond = 64 << 10;
  static constexpr int64_t kPeersEnoughShare = 3;
  static constexpr int64_t kSeededPeersEnoughPercent = 90;
  // Web seeds let back in stay at least this long, so that their rate is
  // measured before the next hold.
  static constexpr int64_t kSeedInMinimumMs = 2000;
  // A file held from its start waits this long for peers (a seed being reached)
  // before their rate counts.
  static constexpr int64_t kStartGraceMs = 3000;
  // A file held from its start has its web seeds let in after this long, once.
  static constexpr int64_t kMeasureServersAfterMs = 30000;
  // Waits before a failed web seed is asked again: doubling from the first, at
  // most the last, and never shorter than the server's Retry-After.
  static constexpr int64_t kFirstSeedRetrySeconds = 1;
  static constexpr int64_t kLongestSeedRetrySeconds = 60;

  // urls: the file's web seeds. peersFirst: peers share (the hold applies at
  // all). heldAtStart: the metainfo names trackers, so peers get a moment first.
  WebSeedPolicy(std::vector<std::string> urls, bool peersFirst, bool heldAtStart, int64_t nowMs);

  // Once a second while the file downloads, with what peers and web seeds gave
  // it since the last call (bytes per second). True when Wanted() changed.
  bool Tick(int64_t nowMs, int64_t peerRate, int64_t seedRate);
  // The tracker answered and the swarm has this many seeds (negative: unknown).
  // With none, nobody is worth waiting for; with one before the servers were
  // first measured, peers must nearly match the servers to hold them. True when Wanted() changed.
  bool TrackerAnswered(int64_t nowMs, int seeds);
  // A web seed failed. True when it is taken out and should be probed now;
  // false while it is out or probed already.
  bool SeedFailed(const std::string& url);
  // What the probe of a failed web seed found: the server answered with bytes
  // of the file or not, and the Retry-After it gave (seconds, negative: none).
  // The seed goes back in at the next Tick after its wait.
  void ProbeAnswered(int64_t nowMs, const std::string& url, bool answered, int64_t retryAfterSeconds);
  // A web seed that cannot deliver leaves the file's set for good.
  void Drop(const std::string& url);

  // The URLs that belong in the file's web-seed set now, in the listed order.
  std::vector<std::string> Wanted() const;
  bool held() const { return held_; }

 private:
  bool Release(int64_t nowMs);

  std::vector<std::string> urls_;
  bool peersFirst_;
  bool held_;
  bool measured_ = false;  // the rate with web seeds in is known
  int64_t seedInSinceMs_;
  int64_t heldSinceMs_;
  bool seeded_ = false;  // the tracker counted a seed before the servers' first measurement
  int64_t rateBeforeHold_ = 0;  // bytes per second while the web seeds were in
  int64_t serverRate_ = 0;      // of them, from the web seeds
  // Web seeds taken out after an error: the time each goes back in, and its
  // current backoff in seconds.
  std::map<std::string, int64_t> outUntilMs_;
  std::map<std::string, int64_t> backoffSeconds_;
  std::set<std::string> probing_;
};

}  // namespace localengine
