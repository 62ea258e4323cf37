// When a file's web seeds are asked: the peers-first hold, the start hold until
// the tracker answers, the once-only measurement of the servers, and the
// backoff of a failed seed, each as a sequence of events on a manual clock.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "localengine/WebSeedPolicy.h"
#include "sys/Clock.h"

namespace {

using localengine::WebSeedPolicy;

constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = 1024 * kKiB;
const std::string kA = "https://a.test/game.bin";
const std::string kB = "https://b.test/game.bin";

// One event at a time after the file's start, and the web seeds wanted after it:
// "ab" both, "a" or "b" one, "" none.
struct Step {
  // Selects which call on the policy the step makes, and so which of the fields below are read.
  enum Kind { Tick, Tracker, Failed, Probe } kind;
  // Milliseconds since the file's start, not since the step before.
  int64_t atMs = 0;
  int64_t peerRate = 0;
  int64_t seedRate = 0;
  // Seeds the tracker reports; -1 stands for a tracker that does not know.
  int seeds = -1;
  std::string url;
  bool answered = false;
  // Seconds, unlike the other times here; -1 when the server named no wait.
  int64_t retryAfter = -1;
  std::optional<bool> probeNow;  // Failed: whether the seed is to be probed
  const char* wanted = "";
};

// These four helpers fill Step by position, so a field added to or moved within Step has to be
// matched in each of them.
Step tick(int64_t atMs, int64_t peerRate, int64_t seedRate, const char* wanted) {
  return {Step::Tick, atMs, peerRate, seedRate, -1, {}, false, -1, std::nullopt, wanted};
}
Step trackerSays(int64_t atMs, int seeds, const char* wanted) {
  return {Step::Tracker, atMs, 0, 0, seeds, {}, false, -1, std::nullopt, wanted};
}
// Takes no wait time: a failure only puts the seed out, and the backoff is counted from the
// probe's answer.
Step fails(int64_t atMs, const std::string& url, bool probeNow, const char* wanted) {
  return {Step::Failed, atMs, 0, 0, -1, url, false, -1, probeNow, wanted};
}
Step probed(int64_t atMs, const std::string& url, bool answered, int64_t retryAfter, const char* wanted) {
  return {Step::Probe, atMs, 0, 0, -1, url, answered, retryAfter, std::nullopt, wanted};
}

// One row is a policy's whole life: its two switches, the seeds wanted before any event, and the
// steps in order of time.
struct Case {
  const char* sentence;
  bool peersFirst;
  bool trackers;
  const char* wantedAtStart;
  std::vector<Step> steps;
};

// Keeps the order of the policy's list, so "ab" also requires a before b. A URL that is neither
// seed shows as "?" and fails the comparison.
std::string named(const std::vector<std::string>& urls) {
  std::string out;
  for (const std::string& url : urls) out += url == kA ? "a" : url == kB ? "b" : "?";
  return out;
}

TEST(WebSeedPolicyTest, SequencesOfRatesAndEventsGiveTheWebSeedsWanted) {
  // Worked numbers for the rates. Without a seed in the swarm, peers and servers at 1 MiB/s each
  // made 2 MiB/s, a third of which is about 683 KiB/s: peers at 1 MiB/s hold the servers back, 500
  // KiB/s bring them in. With a seed, peers need nine tenths of the servers' rate: of 1024 KiB/s
  // that is about 922, so 900 is too little. For a server speeding up from 1 to 3 MiB/s, peers at
  // 2 MiB/s would pass against the mean of 2 but not against 3.
  const Case cases[] = {
      {"a file without trackers starts on its servers", true, false, "ab", {tick(1000, 0, 900 * kKiB, "ab")}},
      {"with sharing off, fast peers never hold the servers back", false, true, "ab",
       {tick(3000, 10 * kMiB, 0, "ab"), tick(40000, 10 * kMiB, 0, "ab")}},
      {"a tracker with no seed in the swarm lets the servers in at once", true, true, "",
       {tick(1000, 0, 0, ""), trackerSays(1500, 0, "ab")}},
      {"a tracker that does not know its seeds counts as none", true, true, "", {trackerSays(200, -1, "ab")}},
      {"a tracker with a seed keeps the servers out while the seed is reached", true, true, "",
       {trackerSays(500, 1, ""), tick(1000, 0, 0, ""), tick(2999, 0, 0, "")}},
      {"peers still short after the start hold let the servers in", true, true, "",
       {trackerSays(500, 1, ""), tick(3000, 10 * kKiB, 0, "ab")}},
      {"fast peers keep the servers out until they are measured once at 30 s", true, true, "",
       {trackerSays(500, 2, ""), tick(3000, kMiB, 0, ""), tick(29999, kMiB, 0, ""), tick(30000, kMiB, 0, "ab")}},
      {"once measured, peers giving a third of the rate before hold the servers back again", true, true, "",
       {tick(30000, kMiB, 0, "ab"), tick(31000, kMiB, kMiB, "ab"), tick(32000, kMiB, kMiB, ""),
        tick(33000, kMiB, 0, "")}},
      {"a measured file whose peers fall below that third has its servers back at once", true, true, "",
       {tick(30000, kMiB, 0, "ab"), tick(31000, kMiB, kMiB, "ab"), tick(32000, kMiB, kMiB, ""),
        tick(33000, 500 * kKiB, 0, "ab")}},
      {"with a seed in the swarm, peers giving nine tenths of what the servers gave hold them back", true, true, "",
       {trackerSays(500, 1, ""), tick(30000, kMiB, 0, "ab"), tick(31000, kMiB, kMiB, "ab"),
        tick(32000, kMiB, kMiB, ""), tick(33000, kMiB, 0, ""), tick(34000, 900 * kKiB, 0, "ab")}},
      {"with a seed, peers slower than the servers keep them in, however much the peers give", true, true, "",
       {trackerSays(500, 2, ""), tick(30000, 3 * kMiB, 0, "ab"), tick(31000, 3 * kMiB, 4 * kMiB, "ab"),
        tick(32000, 3 * kMiB, 4 * kMiB, "ab"), tick(39000, 30 * kMiB, 40 * kMiB, "ab")}},
      {"with a seed, a server still speeding up is measured at this second's rate, not the mean before", true, true,
       "",
       {trackerSays(500, 1, ""), tick(30000, 0, 0, "ab"), tick(31000, 0, kMiB, "ab"),
        tick(32000, 2 * kMiB, 3 * kMiB, "ab")}},
      {"a seed counted after the servers were measured leaves a crowd under the crowd's rule", true, true, "",
       {tick(1000, 0, 0, ""), trackerSays(1500, 0, "ab"), tick(2500, 0, 4 * kMiB, "ab"),
        tick(3500, kMiB, 4 * kMiB, "ab"), tick(4500, 2 * kMiB, kMiB, ""), trackerSays(5000, 1, ""),
        tick(6000, 2 * kMiB, 0, "")}},
      {"with a seed, a fast server and slower peers keep the server in once measured", true, true, "",
       {trackerSays(500, 1, ""), tick(3000, 20 * kMiB, 0, ""), tick(30000, 20 * kMiB, 0, "ab"),
        tick(31000, 20 * kMiB, 50 * kMiB, "ab"), tick(32000, 20 * kMiB, 50 * kMiB, "ab"),
        tick(60000, 30 * kMiB, 40 * kMiB, "ab")}},
      {"a measured file is not held again before its servers were in for two seconds", true, false, "ab",
       {tick(1000, 5 * kMiB, 0, "ab"), tick(1999, 5 * kMiB, 0, "ab"), tick(2000, 5 * kMiB, 0, "")}},
      {"after the measurement a tracker answer no longer lets the servers in", true, true, "",
       {tick(30000, kMiB, 0, "ab"), tick(32000, kMiB, 0, ""), trackerSays(32500, 0, "")}},
      {"a failed seed goes out at once and is probed once", true, false, "ab",
       {fails(100, kA, true, "b"), fails(200, kA, false, "b")}},
      {"a failed seed the server answers again is back at the next tick", true, false, "ab",
       {fails(100, kA, true, "b"), probed(300, kA, true, -1, "b"), tick(1000, 0, 0, "ab")}},
      {"a failed seed whose probe fails waits one second, then two, then four", false, false, "ab",
       {fails(0, kA, true, "b"), probed(0, kA, false, -1, "b"), tick(999, 0, 0, "b"), tick(1000, 0, 0, "ab"),
        fails(1000, kA, true, "b"), probed(1000, kA, false, -1, "b"), tick(2999, 0, 0, "b"), tick(3000, 0, 0, "ab"),
        fails(3000, kA, true, "b"), probed(3000, kA, false, -1, "b"), tick(6999, 0, 0, "b"),
        tick(7000, 0, 0, "ab")}},
      {"a server's Retry-After longer than the backoff is honoured", false, false, "ab",
       {fails(0, kB, true, "a"), probed(0, kB, false, 30, "a"), tick(29999, 0, 0, "a"), tick(30000, 0, 0, "ab")}},
      {"an answering server starts the backoff over", false, false, "ab",
       {fails(0, kA, true, "b"), probed(0, kA, false, -1, "b"), tick(1000, 0, 0, "ab"), fails(1000, kA, true, "b"),
        probed(1000, kA, true, -1, "b"), tick(1001, 0, 0, "ab"), fails(1001, kA, true, "b"),
        probed(1001, kA, false, -1, "b"), tick(2000, 0, 0, "b"), tick(2001, 0, 0, "ab")}},
      {"both seeds failing leaves none until one is back", false, false, "ab",
       {fails(0, kA, true, "b"), fails(0, kB, true, ""), probed(10, kB, false, 5, ""), probed(10, kA, true, -1, ""),
        tick(1000, 0, 0, "a"), tick(5010, 0, 0, "ab")}},
      {"a seed due back in the tick its file is held stays out with the others until the hold ends", true, false, "ab",
       {fails(0, kA, true, "b"), probed(0, kA, true, -1, "b"), tick(2000, 5 * kMiB, 0, ""),
        tick(3000, 0, 0, "ab")}},
  };
  // Worked numbers for the backoff, with each wait counted from the failed probe: failures at 0,
  // 1000 and 3000 ms bring the seed back at 1000, 3000 and 7000 ms. An answered probe resets this,
  // so the next failed one at 1001 ms waits one second again, until 2001. A Retry-After of 5
  // seconds given at 10 ms lasts until 5010.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sentence);
    sys::ManualMonotonicClock clock;
    // The manual clock need not begin at zero, so the step times are added to this reading.
    const int64_t start = clock.nowMs();
    WebSeedPolicy policy({kA, kB}, c.peersFirst, c.trackers, start);
    // Checked before any tick: with peers first and a tracker to wait for, the file starts without
    // servers, otherwise with both.
    EXPECT_EQ(named(policy.Wanted()), c.wantedAtStart);
    for (const Step& s : c.steps) {
      // Moves by the difference to the step's time. Steps at the same time move it by 0, which
      // lets a failure and its probe share a moment; the times in a row must not go backwards.
      clock.advanceMs(start + s.atMs - clock.nowMs());
      // A copy, since the call below may change the policy's set.
      const std::vector<std::string> before = policy.Wanted();
      bool changed = false;
      switch (s.kind) {
        case Step::Tick:
          changed = policy.Tick(clock.nowMs(), s.peerRate, s.seedRate);
          break;
        case Step::Tracker:
          changed = policy.TrackerAnswered(clock.nowMs(), s.seeds);
          break;
        case Step::Failed:
          // SeedFailed answers two questions with one result: the set changed, and the seed should
          // be probed. A second failure of a seed that is already out gives false, so it starts no
          // second probe.
          changed = policy.SeedFailed(s.url);
          // Only the fails helper sets probeNow, so a Failed step must be built with it for this
          // dereference to be valid.
          EXPECT_EQ(changed, *s.probeNow) << "at " << s.atMs << " ms";
          break;
        case Step::Probe:
          // Leaves changed false, so the check below also demands that a probe's answer does not
          // alter the set by itself. A seed that answered comes back with a later tick.
          policy.ProbeAnswered(clock.nowMs(), s.url, s.answered, s.retryAfter);
          break;
      }
      EXPECT_EQ(named(policy.Wanted()), s.wanted) << "at " << s.atMs << " ms";
      // The engine touches the torrent only when told the set changed.
      if (policy.Wanted() != before) {
        // Checked in one direction only: a change must be reported, while a tick or tracker answer
        // that reports one without a difference passes.
        EXPECT_TRUE(changed) << "at " << s.atMs << " ms";
      }
    }
  }
}

}  // namespace
