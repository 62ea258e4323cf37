// Engines sharing pieces: real engine processes, each on its own loopback
// address, opentracker, and a web seed whose connections share one rate (so
// that a peer that delivers is seen to take over from it).
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "tests/support/PatternBytes.h"
#include "tests/support/Swarm.h"

namespace {

using namespace enginetest;
using testsupport::CappedServer;
using testsupport::Tracker;

constexpr int64_t kMiB = 1 << 20;

// An engine with its own download folder, driven at full speed (the slow mode
// caps uploads too).
struct PeerEngine {
  EngineProcess process;
  EngineClient client;
  testsupport::TempDir downloads;

  bool start(const std::string& address, const std::string& settings = "") {
    return startPeerEngine(process, address, settings) && client.connect(process.port()) && client.speedMode(2);
  }
  bool download(uint32_t jobId, const std::string& name, const std::string& url, int64_t size) {
    return client.fileList(jobId, "", {{downloads.str(), name, url, size}});
  }
  // Waits for the job's end; on failure says what came instead, and the log.
  ::testing::AssertionResult finished(std::chrono::milliseconds bound = 120s) {
    const Message m = client.waitFor(kFinished, bound);
    if (m.command == kFinished && m.finished().result == 0) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    if (m.command == kFinished) failure << "finished with result " << m.finished().result;
    if (m.command != kFinished) failure << "no finished message in time (engine exit " << process.exitCode(2s) << ")";
    for (const Message& other : client.seen) {
      if (other.command != kProgress) failure << "; message " << other.command;
    }
    return failure << "\n" << engineLog(process);
  }
  bool holds(const std::string& name, const std::string& bytes) const {
    return testsupport::readAll(downloads.file(name)) == bytes;
  }
  size_t finishedCount() const { return loggedJobBytes(engineLog(process), "finished").size(); }
  // The counts of the finished job after the first `before`, waited for.
  JobBytes finishedBytes(size_t before = 0) const {
    for (int i = 0; i < 300; ++i) {
      const std::vector<JobBytes> done = loggedJobBytes(engineLog(process), "finished");
      if (done.size() > before) return done[before];
      std::this_thread::sleep_for(100ms);
    }
    return {};
  }
};

std::string figures(const JobBytes& b) {
  return std::to_string(b.fromPeers) + " from peers, " + std::to_string(b.fromServers) + " from servers, " +
         std::to_string(b.toPeers) + " to peers";
}

// A swarm's fixed parts: the tracker and the web seed with one shared rate.
class SwarmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tracker_.start()) {
      // In a user namespace that maps root alone it can neither drop root nor keep it.
      if (tracker_.log().find("uid") != std::string::npos) GTEST_SKIP() << "opentracker cannot run here: " << tracker_.log();
      FAIL() << "opentracker did not start: " << tracker_.log();
    }
    ASSERT_TRUE(server_.start());
  }

  // Publishes a file of pattern bytes with the tracker in its metainfo, and has
  // the tracker serve it.
  void publish(const std::string& path, int64_t size, uint32_t seed) {
    // Bytes of the test's own: two tests on one info-hash would find each other.
    games_[path] = testsupport::patternBytes(static_cast<size_t>(size), seed ^ (testBlock() << 8));
    ASSERT_TRUE(tracker_.allow(enginetest::publish(server_, path, games_[path], {tracker_.announceUrl()})));
  }
  const std::string& bytesOf(const std::string& path) { return games_.at(path); }
  int64_t sizeOf(const std::string& path) { return static_cast<int64_t>(games_.at(path).size()); }
  std::string hashOf(const std::string& path) {
    return infoHashHex(testsupport::readAll(server_.root() + "/" + path + ".torrent"));
  }
  // The metainfo of a published file alone at another path: a web seed that
  // answers 404 for the file itself.
  std::string withoutFile(const std::string& path) {
    server_.addFile("meta-only/" + path + ".torrent", testsupport::readAll(server_.root() + "/" + path + ".torrent"));
    return server_.url("/meta-only/" + path);
  }

  // Starts the engine as a seed of the published file, counted by the tracker:
  // it downloads the file first, or finds it whole in its folder, which the
  // engine checks rather than fetches (its upload cap then rests on the slow
  // rate alone, having measured no download).
  void startSeed(PeerEngine& engine, const std::string& address, const std::string& path,
                 const std::string& settings = "", bool downloadFirst = false) {
    ASSERT_TRUE(engine.start(address, settings));
    if (!downloadFirst) testsupport::writeAll(engine.downloads.file(path), bytesOf(path));
    JobBytes got;
    ASSERT_NO_FATAL_FAILURE(fetch(engine, path, got));
    ASSERT_TRUE(tracker_.waitForSeeders(hashOf(path), 1));
  }
  // A job of the published file on a started engine (its own web seed unless
  // another URL is given), until the file is there whole; the job's counts.
  void fetch(PeerEngine& engine, const std::string& path, JobBytes& got, std::string url = "") {
    const uint32_t jobId = nextJob_++;
    const size_t before = engine.finishedCount();
    ASSERT_TRUE(engine.download(jobId, path, url.empty() ? server_.url("/" + path) : url, sizeOf(path)));
    ASSERT_TRUE(engine.finished(150s));
    EXPECT_TRUE(engine.holds(path, bytesOf(path))) << path;
    got = engine.finishedBytes(before);
    // The "finished" line may miss the last second's bytes; a job still shared
    // has its counts in the state answer, whole once they add up to the file.
    for (int i = 0; i < 50; ++i) {
      const std::vector<JobBytes> jobs = askState(engine.client).jobs;
      const auto it = std::find_if(jobs.begin(), jobs.end(), [&](const JobBytes& j) { return j.jobId == jobId; });
      if (it == jobs.end()) break;
      got = *it;
      if (got.fromPeers + got.fromServers >= sizeOf(path)) break;
      std::this_thread::sleep_for(100ms);
    }
  }

  Tracker tracker_;
  CappedServer server_{4 * kMiB};
  std::map<std::string, std::string> games_;
  uint32_t nextJob_ = 1;
};

// A second engine on a game another engine already has gets most of it from
// that engine, not from the web seed: with the complete engine's upload cap
// above the web seed's rate, and with default settings after it downloaded the
// game from that web seed (its cap is then 80 % of the web seed's rate).
struct CompleteSeed {
  const char* name;
  const char* settings;
  bool downloadFirst;
};
void PrintTo(const CompleteSeed& seed, std::ostream* out) { *out << seed.name; }

class CompleteEngineTest : public SwarmTest, public ::testing::WithParamInterface<CompleteSeed> {};

TEST_P(CompleteEngineTest, GivesTheSecondEngineMostOfItsBytes) {
  publish("game.bin", 32 * kMiB, 41);
  PeerEngine complete, second;
  ASSERT_NO_FATAL_FAILURE(startSeed(complete, peerAddress(2), "game.bin", GetParam().settings, GetParam().downloadFirst));
  ASSERT_TRUE(second.start(peerAddress(3)));
  JobBytes got;
  ASSERT_NO_FATAL_FAILURE(fetch(second, "game.bin", got));
  RecordProperty("second", figures(got));
  EXPECT_GE(got.fromPeers + got.fromServers, 32 * kMiB) << figures(got);
  EXPECT_GE(got.peerShare(), 0.70) << figures(got);
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, CompleteEngineTest,
    ::testing::Values(CompleteSeed{"UploadCapAboveTheServersRate", "upload-limit=1000000\n", false},
                      CompleteSeed{"DefaultsAfterDownloadingIt", "", true}),
    [](const ::testing::TestParamInfo<CompleteSeed>& info) { return std::string(info.param.name); });

// Four engines starting together: the web seed sends little more than one copy
// (the ideal), the rest goes between the engines; with upload caps above the
// web seed's rate, and with default settings.
struct FourEngines {
  const char* name;
  const char* settings;
};
void PrintTo(const FourEngines& caps, std::ostream* out) { *out << caps.name; }

class FourEnginesTest : public SwarmTest, public ::testing::WithParamInterface<FourEngines> {
 protected:
  static constexpr double kFlashCrowdCopies = 6;
};

TEST_P(FourEnginesTest, StartingTogetherShareTheServersCopy) {
  publish("big.bin", 64 * kMiB, 42);
  std::vector<std::unique_ptr<PeerEngine>> engines;
  for (int i = 0; i < 4; ++i) {
    engines.push_back(std::make_unique<PeerEngine>());
    ASSERT_TRUE(engines.back()->start(peerAddress(2 + i), GetParam().settings));
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto& e : engines) ASSERT_TRUE(e->download(nextJob_++, "big.bin", server_.url("/big.bin"), 64 * kMiB));
  std::string report;
  for (auto& e : engines) {
    ASSERT_TRUE(e->finished(150s));
    EXPECT_TRUE(e->holds("big.bin", bytesOf("big.bin")));
    report += figures(e->finishedBytes()) + "; ";
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const int64_t served = server_.bytesSent("/big.bin");
  RecordProperty("engines", report);
  RecordProperty("served", std::to_string(served));
  RecordProperty("seconds", std::to_string(seconds));
  EXPECT_LE(served, 64 * kMiB * 13 / 10) << report;
  // One copy takes the server 16 s. The swarm aims at 1.5 copies' time, but on
  // a machine busy with other builds the same swarm took 50-65 s; the bound
  // catches engines that stall (servers held while peers bring nothing), not a
  // slow swarm.
  EXPECT_LE(seconds, kFlashCrowdCopies * 16) << report;
}

INSTANTIATE_TEST_SUITE_P(
    Caps, FourEnginesTest,
    ::testing::Values(FourEngines{"UploadCapsAboveTheServersRate", "upload-limit=1000000\n"},
                      FourEngines{"Defaults", ""}),
    [](const ::testing::TestParamInfo<FourEngines>& info) { return std::string(info.param.name); });

// A seed with an upload cap of N KiB/s sends a downloader on loopback (a local
// network peer) at most 10 % over N KiB/s, measured over 8 MiB by its own counts.
TEST_F(SwarmTest, UploadCapHoldsForALoopbackPeer) {
  const int64_t capKiB = 1024;
  publish("capped.bin", 32 * kMiB, 43);
  PeerEngine seed, downloader;
  ASSERT_NO_FATAL_FAILURE(startSeed(seed, peerAddress(2), "capped.bin", "upload-limit=" + std::to_string(capKiB) + "\n"));

  // The downloader's web seed has no file: every byte it gets is the seed's.
  ASSERT_TRUE(downloader.start(peerAddress(3)));
  ASSERT_TRUE(downloader.download(nextJob_++, "capped.bin", withoutFile("capped.bin"), 32 * kMiB));
  EngineState before;
  for (int i = 0; i < 600 && before.total().toPeers == 0; ++i) {
    std::this_thread::sleep_for(100ms);
    before = askState(seed.client);
    ASSERT_EQ(downloader.process.exitCode(0ms), -1) << "the downloader ended";
  }
  ASSERT_GT(before.total().toPeers, 0) << "the seed sent nothing within a minute";
  // The rate over the time the seed takes for 8 MiB more (about 8 s at the cap;
  // at once when the cap does not hold).
  const auto from = std::chrono::steady_clock::now();
  EngineState after = before;
  for (int i = 0; i < 600 && after.total().toPeers - before.total().toPeers < 8 * kMiB; ++i) {
    std::this_thread::sleep_for(100ms);
    after = askState(seed.client);
    ASSERT_TRUE(after.answered);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  const int64_t sent = after.total().toPeers - before.total().toPeers;
  ASSERT_GE(sent, 8 * kMiB) << "the seed sent too little within a minute";
  RecordProperty("sent", std::to_string(sent) + " bytes in " + std::to_string(seconds) + " s");
  EXPECT_GT(sent, 0);
  EXPECT_LE(static_cast<double>(sent), 1.1 * capKiB * 1024 * seconds) << sent << " bytes in " << seconds << " s";
  // The cap is what held it back, not the file running out.
  EXPECT_LT(before.total().toPeers + sent, 32 * kMiB);
}

// With sharing off an engine moves no byte to or from a peer, even with a seed
// of the same game in the swarm, and still gets the whole file from its web seed.
TEST_F(SwarmTest, SharingOffMovesNoByteBetweenPeers) {
  publish("off.bin", 16 * kMiB, 44);
  PeerEngine seed, off;
  ASSERT_NO_FATAL_FAILURE(startSeed(seed, peerAddress(2), "off.bin"));
  ASSERT_TRUE(off.start(peerAddress(3), "peer-sharing=off\n"));
  JobBytes got;
  ASSERT_NO_FATAL_FAILURE(fetch(off, "off.bin", got));
  EXPECT_EQ(got.fromPeers, 0) << figures(got);
  EXPECT_EQ(got.toPeers, 0) << figures(got);
  EXPECT_GT(got.fromServers, 0) << figures(got);
  EXPECT_EQ(askState(seed.client).total().toPeers, 0);
  // It never announced itself either.
  EXPECT_EQ(tracker_.swarmOf(hashOf("off.bin")).seeders, 1);
}

// Whether this process runs in the network namespace the lan entry sets up:
// 198.51.100.2 (a documentation address, outside every local network) on lo.
bool outsideAddressIsLocal() {
  uint32_t address = 0;
  sys::parseIPv4("198.51.100.2", &address);
  sys::SocketHandle s = sys::socketOpen(sys::SocketKind::Stream);
  const bool bound = sys::socketBind(s, {address, 0}) == 0;
  sys::socketClose(s);
  return bound;
}

// peer-sharing=lan: an engine on an address outside the local networks seeds
// the game, and the lan engine neither takes from it nor gives to it; an engine
// on loopback does share with the lan engine. Runs only inside its own network
// namespace (the localengine_swarm_lan entry), where the outside address lives on lo.
TEST_F(SwarmTest, LanSharingTalksToNoPeerOutsideLocalNetworks) {
  if (!outsideAddressIsLocal()) GTEST_SKIP() << "needs 198.51.100.2 on lo: runs as localengine_swarm_lan";
  publish("outside.bin", 16 * kMiB, 45);
  publish("local.bin", 16 * kMiB, 46);
  PeerEngine outside, local, lan;
  ASSERT_NO_FATAL_FAILURE(startSeed(outside, "198.51.100.2", "outside.bin"));
  ASSERT_NO_FATAL_FAILURE(startSeed(local, peerAddress(3), "local.bin"));
  ASSERT_TRUE(lan.start(peerAddress(2), "peer-sharing=lan\n"));

  JobBytes got;
  ASSERT_NO_FATAL_FAILURE(fetch(lan, "outside.bin", got));
  EXPECT_EQ(got.fromPeers, 0) << figures(got);
  EXPECT_EQ(askState(outside.client).total().toPeers, 0);

  ASSERT_NO_FATAL_FAILURE(fetch(lan, "local.bin", got));
  EXPECT_GT(got.fromPeers, 0) << figures(got);
  EXPECT_EQ(askState(outside.client).total().toPeers, 0);
}

}  // namespace
