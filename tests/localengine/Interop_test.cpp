// The engine among BitTorrent peers it did not choose: a scripted peer that
// sends wrong bytes, and transmission-cli, a client written elsewhere, seeding
// to the engine and downloading from it. opentracker introduces them; every
// peer has a loopback address of its own.
#include <gtest/gtest.h>

#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/entry.hpp>

#include <filesystem>
#include <regex>
#include <sstream>

#include "tests/support/PatternBytes.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/Swarm.h"
#include "tests/support/Wait.h"

namespace {

using namespace enginetest;
using testsupport::CappedServer;
using testsupport::ScriptedPeer;
using testsupport::Tracker;
using testsupport::waitFor;

constexpr int kPieceSize = 1 << 18;
std::string engineAddress() { return peerAddress(2); }

// transmission-cli on a loopback address of its own, with DHT, local peer
// discovery, uTP, PEX and port mapping off, so that it meets only the tracker's
// peers over TCP. It never ends by itself: stop() (or the destructor) ends it
// by its process id.
class TransmissionPeer {
 public:
  explicit TransmissionPeer(std::string address) : address_(std::move(address)), port_(testsupport::freePortOn(address_)) {
    std::filesystem::create_directories(downloads());
    std::filesystem::create_directories(dir_.file("config"));
  }
  ~TransmissionPeer() { stop(); }
  TransmissionPeer(const TransmissionPeer&) = delete;
  TransmissionPeer& operator=(const TransmissionPeer&) = delete;

  // Its download folder: a complete file put here before start() is checked and seeded.
  std::string downloads() const { return dir_.file("downloads"); }
  // Runs it on the metainfo until it listens on its address.
  bool start(const std::string& metainfo) {
    testsupport::writeAll(dir_.file("game.torrent"), metainfo);
    testsupport::writeAll(dir_.file("config/settings.json"),
                          "{\n"
                          "  \"bind-address-ipv4\": \"" + address_ + "\",\n"
                          "  \"bind-address-ipv6\": \"::1\",\n"
                          "  \"dht-enabled\": false,\n"
                          "  \"lpd-enabled\": false,\n"
                          "  \"utp-enabled\": false,\n"
                          "  \"pex-enabled\": false,\n"
                          "  \"port-forwarding-enabled\": false,\n"
                          "  \"rpc-enabled\": false,\n"
                          "  \"encryption\": 0,\n"
                          "  \"ratio-limit-enabled\": false,\n"
                          "  \"idle-seeding-limit-enabled\": false,\n"
                          "  \"rename-partial-files\": false,\n"
                          "  \"message-level\": 2\n"
                          "}\n");
    // The subshell waits for the client so that its exit is seen without a zombie.
    const std::string command = "(transmission-cli -w '" + downloads() + "' -g '" + dir_.file("config") + "' -p " +
                                std::to_string(port_) + " '" + dir_.file("game.torrent") + "' >'" + dir_.file("log") +
                                "' 2>&1 & echo $! > '" + dir_.file("pid") + "'; wait $!; echo $? > '" +
                                dir_.file("exit") + "') >/dev/null 2>&1 &";
    if (std::system(command.c_str()) != 0) return false;
    started_ = true;
    return waitFor(
        [&] {
          testsupport::PeerSocket probe = testsupport::connectFrom(address_, address_, port_);
          return probe.valid();
        },
        20s);
  }

  // The client's messages, without the progress line it rewrites in place each second.
  std::string log() const {
    std::istringstream text(testsupport::readAll(dir_.file("log")));
    std::string kept;
    for (std::string line; std::getline(text, line);)
      if (line.rfind("[", 0) == 0) kept += line + "\n";
    return kept;
  }

  void stop() {
    if (!started_) return;
    started_ = false;
    std::string pid;
    waitFor([&] { return !(pid = testsupport::readAll(dir_.file("pid"))).empty(); }, 10s);
    while (!pid.empty() && pid.back() == '\n') pid.pop_back();
    if (pid.empty()) return;
    std::system(("kill -TERM " + pid + " 2>/dev/null").c_str());
    if (!waitFor([&] { return !testsupport::readAll(dir_.file("exit")).empty(); }, 20s)) {
      std::system(("kill -KILL " + pid + " 2>/dev/null").c_str());
      waitFor([&] { return !testsupport::readAll(dir_.file("exit")).empty(); }, 10s);
    }
  }

 private:
  testsupport::TempDir dir_;
  std::string address_;
  uint16_t port_;
  bool started_ = false;
};

// The metainfo without its web seeds (the url-list lies outside the info
// part: the info-hash stays), for a client that must get the file from peers.
std::string withoutWebSeeds(const std::string& metainfo) {
  lt::entry e = lt::bdecode(lt::span<char const>(metainfo.data(), static_cast<std::ptrdiff_t>(metainfo.size())));
  e.dict().erase("url-list");
  std::string out;
  lt::bencode(std::back_inserter(out), e);
  return out;
}

std::string rawHash(const std::string& hex) {
  std::string raw;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) raw += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return raw;
}

bool fileHolds(const std::string& path, const std::string& bytes) {
  std::error_code ec;
  return std::filesystem::file_size(path, ec) == bytes.size() && !ec && testsupport::readAll(path) == bytes;
}

class InteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tracker_.start()) GTEST_SKIP() << "opentracker does not run here: " << tracker_.log();
  }

  // Starts the engine on its own peer address with these settings and hands it
  // a job of one file; the client is connected.
  void startJob(const std::string& settings, const std::string& url, int64_t size) {
    ASSERT_TRUE(startPeerEngine(engine_, engineAddress() + ":" + std::to_string(testsupport::freePortOn(engineAddress())),
                                settings));
    ASSERT_TRUE(client_.connect(engine_.port()));
    ASSERT_TRUE(client_.speedMode(2));
    ASSERT_TRUE(client_.fileList(1, "", {{downloads_.str(), "game.bin", url, size}}));
  }

  // Waits for the job's end; true when it finished well.
  ::testing::AssertionResult finished(std::chrono::milliseconds bound = 180s) {
    const Message m = client_.waitFor(kFinished, bound);
    if (m.command == kFinished && m.finished().result == 0) return ::testing::AssertionSuccess();
    std::string seen;
    for (const Message& other : client_.seen) seen += " " + std::to_string(other.command);
    return ::testing::AssertionFailure() << "no finished job: message " << m.command << " result "
                                         << (m.command == kFinished ? static_cast<int>(m.finished().result) : -1)
                                         << ", before it messages" << seen << "; engine exit code " << engine_.exitCode(2s);
  }

  std::string downloaded() const { return downloads_.file("game.bin"); }

  Tracker tracker_;
  EngineProcess engine_;
  EngineClient client_;
  testsupport::TempDir downloads_;
};

// A peer that sends wrong bytes: for every piece, or for every other one (it
// is then useful for a while before the first wrong piece).
struct CorruptCase {
  const char* name;
  bool (*wrong)(int piece);
  friend void PrintTo(const CorruptCase& c, std::ostream* os) { *os << c.name; }
};

class CorruptPeerTest : public InteropTest, public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(CorruptPeerTest, WrongPiecesFailTheirHashThePeerIsBannedAndTheFileArrivesIntact) {
  const std::string bytes = testsupport::patternBytes(4 * 1024 * 1024 + 1000, 41);
  // The web seed is slow, so the peer gets to deliver before the server could.
  CappedServer server(256 * 1024);
  const std::string hex = publish(server, "game.bin", bytes, {tracker_.announceUrl()}, kPieceSize);
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(tracker_.allow(hex));

  ScriptedPeer peer(peerAddress(3), rawHash(hex), bytes, kPieceSize);
  peer.corruptPieces(GetParam().wrong);
  ASSERT_TRUE(peer.start());
  ASSERT_TRUE(peer.announce(tracker_.announceUrl()));

  // The finished file stays shared: a file dropped at once may leave the
  // session before its announce on finishing has gone out.
  startJob("share-after-job=300\n", server.url("/game.bin"), static_cast<int64_t>(bytes.size()));
  const std::regex banned("job 1: peer " + std::regex_replace(peer.endpoint(), std::regex("\\."), "\\.") + " banned");
  ASSERT_TRUE(waitFor([&] { return std::regex_search(engineLog(engine_), banned); }, 90s))
      << "the peer was not banned; it sent " << peer.payloadSent() << " bytes, " << peer.corruptSent()
      << " of them wrong, over " << peer.connections() << " connections\n"
      << engineLog(engine_);
  EXPECT_GT(peer.corruptSent(), 0);
  // libtorrent reports the ban before the hash failure that caused it.
  EXPECT_TRUE(waitFor(
      [&] { return std::regex_search(engineLog(engine_), std::regex("job 1: piece \\d+ failed its hash check")); }, 10s))
      << engineLog(engine_);
  EXPECT_TRUE(waitFor([&] { return peer.closedByOther() >= peer.connections(); }, 10s))
      << "the engine kept a connection to the banned peer";
  const int connections = peer.connections();

  ASSERT_TRUE(finished()) << engineLog(engine_);
  EXPECT_TRUE(fileHolds(downloaded(), bytes));
  // The engine announced again when it finished and goes on sharing: the
  // tracker still lists the peer, yet a banned peer is not dialed again. Once the tracker counts the
  // engine as a seeder it has sent that answer, and a state answer comes from
  // the engine's network thread after it has handled the answer.
  EXPECT_TRUE(waitFor(
      [&] {
        const Tracker::Swarm swarm = tracker_.swarmOf(hex);
        return swarm.downloaders == 0 && swarm.seeders >= 2;
      },
      30s))
      << "the engine's announce on finishing did not reach the tracker";
  EXPECT_TRUE(askState(client_).answered);
  EXPECT_EQ(peer.connections(), connections) << "the engine connected to the banned peer again";
}

INSTANTIATE_TEST_SUITE_P(Pieces, CorruptPeerTest,
                         ::testing::Values(CorruptCase{"EveryPieceWrong", [](int) { return true; }},
                                           CorruptCase{"EveryOtherPieceWrong", [](int piece) { return piece % 2 == 1; }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InteropTest, TransmissionSeedsAndTheEngineDownloadsWithItsWebSeedUnreachable) {
  const std::string bytes = testsupport::patternBytes(3 * 1024 * 1024 + 4321, 42);
  TransmissionPeer transmission(peerAddress(4));
  const std::string seeded = transmission.downloads() + "/game.bin";
  testsupport::writeAll(seeded, bytes);
  // The publisher's server is down for the data; only the metainfo is there,
  // beside a URL at a closed port.
  const std::string unreachable = testsupport::unreachableUrl("/game.bin");
  const std::string metainfo = withTrackers(makeMetainfo(seeded, unreachable, kPieceSize), {tracker_.announceUrl()});
  const std::string hex = infoHashHex(metainfo);
  CappedServer metainfoOnly;
  metainfoOnly.addFile("game.bin.torrent", metainfo);
  ASSERT_TRUE(metainfoOnly.start());
  ASSERT_TRUE(tracker_.allow(hex));

  ASSERT_TRUE(transmission.start(withoutWebSeeds(metainfo))) << transmission.log();
  // transmission-cli checks the file, then announces itself as a seed.
  ASSERT_TRUE(tracker_.waitForSeeders(hex, 1)) << transmission.log();

  startJob("share-after-job=0\n", unreachable + "|" + metainfoOnly.url("/game.bin"), static_cast<int64_t>(bytes.size()));
  ASSERT_TRUE(finished()) << engineLog(engine_) << transmission.log();
  EXPECT_TRUE(fileHolds(downloaded(), bytes));
  EXPECT_EQ(metainfoOnly.bytesSent("/game.bin"), 0);
  const std::optional<JobBytes> counted = waitForLoggedJobBytes(engine_, "finished", 10s);
  ASSERT_TRUE(counted.has_value()) << engineLog(engine_);
  EXPECT_EQ(counted->fromPeers, static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(counted->fromServers, 0);
}

TEST_F(InteropTest, EngineSeedsWhatItDownloadedAndTransmissionDownloadsItFromTheEngine) {
  const std::string bytes = testsupport::patternBytes(3 * 1024 * 1024 + 1234, 43);
  CappedServer server;
  const std::string hex = publish(server, "game.bin", bytes, {tracker_.announceUrl()}, kPieceSize);
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(tracker_.allow(hex));

  // transmission-cli gets no web seed: the engine is its only source. It takes
  // no peer on a loopback address from the tracker, so it waits, announced,
  // for the engine to dial it.
  TransmissionPeer transmission(peerAddress(5));
  const std::string metainfo = withoutWebSeeds(testsupport::readAll(server.root() + "/game.bin.torrent"));
  ASSERT_EQ(infoHashHex(metainfo), hex);
  ASSERT_TRUE(transmission.start(metainfo)) << transmission.log();
  ASSERT_TRUE(waitFor([&] { return tracker_.swarmOf(hex).downloaders == 1; }, 60s)) << transmission.log();

  // The upload cap is not what this case is about: a high one keeps it short.
  startJob("share-after-job=300\nupload-limit=65536\n", server.url("/game.bin"), static_cast<int64_t>(bytes.size()));
  ASSERT_TRUE(finished()) << engineLog(engine_);
  EXPECT_TRUE(fileHolds(downloaded(), bytes));

  const std::string copy = transmission.downloads() + "/game.bin";
  EXPECT_TRUE(waitFor([&] { return fileHolds(copy, bytes); }, 120s))
      << engineLog(engine_) << transmission.log();
  // The counts are the engine's live ones: they reach the file's size soon after.
  EngineState state;
  waitFor(
      [&] {
        state = askState(client_);
        return state.total().toPeers >= static_cast<int64_t>(bytes.size());
      },
      10s);
  ASSERT_TRUE(state.answered);
  EXPECT_EQ(state.state, 2u) << "the finished job should be sharing";
  const int64_t uploaded = state.total().toPeers;
  EXPECT_GE(uploaded, static_cast<int64_t>(bytes.size()));
  EXPECT_LE(uploaded, static_cast<int64_t>(bytes.size()) * 11 / 10);
}

}  // namespace
