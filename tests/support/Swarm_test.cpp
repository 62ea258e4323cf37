// The swarm parts themselves: the capped server answers ranges and keeps its
// connections together under one rate; opentracker serves whitelisted hashes.
#include <gtest/gtest.h>

#include <libtorrent/torrent_info.hpp>

#include <future>

#include "sys/ByteOrder.h"
#include "tests/support/PatternBytes.h"
#include "tests/support/Swarm.h"
#include "tests/support/Wait.h"

namespace {

using namespace std::chrono_literals;
using testsupport::CappedServer;
using testsupport::httpExchange;
using testsupport::httpGet;

// Cuts after the first blank line. An answer whose head never ended gives an empty string, just as
// an answer without a body does, so the callers check the status line or a header as well. With
// two answers in one string, everything after the first head comes back, so the caller has to cut
// the string first.
std::string bodyOf(const std::string& answer) {
  const size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

TEST(CappedServerTest, AnswersRangesHeadAndMissingFiles) {
  CappedServer server;
  const std::string bytes = testsupport::patternBytes(100000, 5);
  server.addFile("d/f.bin", bytes);
  ASSERT_TRUE(server.start());
  const uint16_t port = server.port();

  const std::string whole = httpGet("127.0.0.1", port, "/d/f.bin");
  // A search backwards from position 0 can match only at the very start, so 0 means the answer
  // begins with this status line.
  EXPECT_EQ(whole.rfind("HTTP/1.1 200 ", 0), 0u) << whole.substr(0, 200);
  // Compared inside EXPECT_TRUE so that a mismatch does not print 100000 binary bytes.
  EXPECT_TRUE(bodyOf(whole) == bytes);

  // Both ends of a byte range are inclusive: 10-19 is ten bytes. "-5" asks for the last five, from
  // 100000 - 5 = 99995, and an end past the file is cut to its last byte, 99999.
  struct Case {
    std::string range;
    std::string contentRange;
    std::string body;
  } cases[] = {
      {"bytes=10-19", "bytes 10-19/100000", bytes.substr(10, 10)},
      {"bytes=99990-", "bytes 99990-99999/100000", bytes.substr(99990)},
      {"bytes=-5", "bytes 99995-99999/100000", bytes.substr(99995)},
      {"bytes=99990-200000", "bytes 99990-99999/100000", bytes.substr(99990)},
  };
  for (const Case& c : cases) {
    const std::string answer = httpGet("127.0.0.1", port, "/d/f.bin", "Range: " + c.range + "\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 206 ", 0), 0u) << c.range;
    EXPECT_NE(answer.find("Content-Range: " + c.contentRange + "\r\n"), std::string::npos) << c.range;
    EXPECT_TRUE(bodyOf(answer) == c.body) << c.range;
  }
  // The last byte is 99999, so a range starting at 100000 holds nothing to send.
  EXPECT_EQ(httpGet("127.0.0.1", port, "/d/f.bin", "Range: bytes=100000-\r\n").rfind("HTTP/1.1 416 ", 0), 0u);

  const std::string head = httpExchange("127.0.0.1", port, "HEAD /d/f.bin HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(head.find("Content-Length: 100000\r\n"), std::string::npos);
  EXPECT_TRUE(bodyOf(head).empty());
  EXPECT_EQ(httpGet("127.0.0.1", port, "/d/none.bin").rfind("HTTP/1.1 404 ", 0), 0u);
  // The path would lead back to a file that exists, so the 404 shows that ".." itself is refused.
  EXPECT_EQ(httpGet("127.0.0.1", port, "/d/../d/f.bin").rfind("HTTP/1.1 404 ", 0), 0u);
  // The whole file, then the four ranges in order. The HEAD and the 416 must add nothing to this
  // path's count.
  EXPECT_EQ(server.bytesSent("/d/f.bin"), 100000 + 10 + 10 + 5 + 10);
}

// Two requests on one connection, the second answered after the first.
TEST(CappedServerTest, KeepsTheConnectionForTheNextRequest) {
  CappedServer server;
  server.addFile("a.bin", "abcdef");
  ASSERT_TRUE(server.start());
  sys::SocketHandle s = sys::socketOpen(sys::SocketKind::Stream);
  ASSERT_EQ(sys::socketConnect(s, {sys::loopbackAddress(), server.port()}), 0);
  testsupport::PeerSocket peer(s);
  // Both requests go out in one write, so the server may read the second along with the first and
  // has to keep it until the first is answered.
  ASSERT_TRUE(peer.sendAll("GET /a.bin HTTP/1.1\r\nHost: x\r\nRange: bytes=0-1\r\n\r\n"
                           "GET /a.bin HTTP/1.1\r\nHost: x\r\nRange: bytes=4-5\r\nConnection: close\r\n\r\n"));
  // The server closes after the second answer, which ends the receive.
  const std::string answer = peer.receive(100000, 10s);
  // Starting at 1 skips the first answer's status line at position 0.
  const size_t second = answer.find("HTTP/1.1 206 ", 1);
  ASSERT_NE(second, std::string::npos) << answer;
  EXPECT_EQ(bodyOf(answer.substr(second)), "ef");
  EXPECT_EQ(server.connectionsAccepted(), 1);
}

// Six connections pulling at once share one rate: together they get about what
// the rate allows, not six times as much. Bounds are loose on purpose.
TEST(CappedServerTest, ConnectionsShareOneRate) {
  const int64_t rate = 2 << 20;
  CappedServer server(rate, "127.0.0.3");
  server.addFile("big.bin", testsupport::patternBytes(8 << 20, 6));
  ASSERT_TRUE(server.start());
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::future<std::string>> pulls;
  for (int i = 0; i < 6; ++i) {
    // Each pull takes its own MiB: i = 1 asks for 1048576-2097151, with the -1 because the end is
    // inclusive.
    const std::string range = "Range: bytes=" + std::to_string(i << 20) + "-" + std::to_string(((i + 1) << 20) - 1) + "\r\n";
    // std::launch::async makes the pulls overlap; a deferred task would run only inside get(), one
    // after another. The range is copied because the loop's string is gone before the task may
    // read it.
    pulls.push_back(std::async(std::launch::async, [&server, range] {
      return httpExchange("127.0.0.3", server.port(), "GET /big.bin HTTP/1.1\r\nHost: x\r\n" + range + "\r\n", 60s);
    }));
  }
  for (auto& p : pulls) EXPECT_EQ(bodyOf(p.get()).size(), size_t{1} << 20);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(server.totalBytesSent(), 6 << 20);
  EXPECT_EQ(server.connectionsAccepted(), 6);
  // 6 MiB at 2 MiB/s: about 3 s; far under that means the cap was per connection.
  EXPECT_GT(seconds, 2.0);
}

TEST(CappedServerTest, StopsWithConnectionsOpenAndTransfersRunning) {
  // Held by pointer so that the test can destroy the server in mid-transfer. At 64 KiB/s the 4 MiB
  // file would need 64 s.
  auto server = std::make_unique<CappedServer>(64 * 1024);
  server->addFile("slow.bin", std::string(4 << 20, 'x'));
  ASSERT_TRUE(server->start());
  // The port is copied on this thread, so the pull never touches the server object, which is
  // destroyed while the pull runs.
  auto pull = std::async(std::launch::async, [port = server->port()] { return httpGet("127.0.0.1", port, "/slow.bin"); });
  // This connection sends no request, so the server has to end it while still waiting for a head.
  testsupport::PeerSocket idle = [&] {
    sys::SocketHandle s = sys::socketOpen(sys::SocketKind::Stream);
    sys::socketConnect(s, {sys::loopbackAddress(), server->port()});
    return testsupport::PeerSocket(s);
  }();
  // Without this wait the server could be gone before the transfer had begun.
  ASSERT_TRUE(testsupport::waitFor([&] { return server->bytesSent("/slow.bin") > 0; }, 30s));
  server.reset();
  EXPECT_LT(bodyOf(pull.get()).size(), size_t{4} << 20);
  EXPECT_TRUE(idle.waitClosed(5s));
}

TEST(TrackerTest, AnnouncesHandOutPeersOfWhitelistedHashesOnly) {
  const std::string allowed = "0123456789abcdef0123456789abcdef01234567";
  const std::string other = "1123456789abcdef0123456789abcdef01234567";
  testsupport::Tracker tracker;
  ASSERT_TRUE(tracker.start({allowed})) << tracker.log();
  EXPECT_NE(tracker.announceUrl().find(":" + std::to_string(tracker.port()) + "/announce"), std::string::npos);

  tracker.announce(allowed, "-QT0001-AAAAAAAAAAAA", 0x1234);
  const std::string second = tracker.announce(allowed, "-QT0001-BBBBBBBBBBBB", 0x5678);
  // The first peer comes back in the compact list: 127.0.0.1, port 0x1234.
  EXPECT_NE(second.find(std::string("\x7f\x00\x00\x01\x12\x34", 6)), std::string::npos) << second;
  EXPECT_EQ(tracker.swarmOf(allowed).seeders, 2);
  EXPECT_EQ(tracker.swarmOf(other).seeders, 0);
  EXPECT_FALSE(tracker.serves(other));
  // The refusal is checked before allow(), so the same announce succeeding later shows that the
  // new whitelist entry made the difference.
  EXPECT_NE(tracker.announce(other, "-QT0001-AAAAAAAAAAAA", 0x1234).find("failure reason"), std::string::npos);

  // Hashes added later are served once the tracker has read its list again.
  ASSERT_TRUE(tracker.allow(other));
  EXPECT_EQ(tracker.announce(other, "-QT0001-AAAAAAAAAAAA", 0x1234).find("failure reason"), std::string::npos);

  tracker.stop();
  // Nothing listens on the port any more, so the answer is empty.
  EXPECT_TRUE(tracker.announce(allowed, "-QT0001-AAAAAAAAAAAA", 0x1234).empty());
}

// Published metainfo names the trackers; the info-hash is that of the same
// metainfo without them, the one the tracker's whitelist lists.
TEST(SwarmEngineTest, PublishedMetainfoCarriesTrackersAndKeepsItsInfoHash) {
  // The server is never started: the test reads what publish() wrote below its root.
  CappedServer server;
  const std::string hash = enginetest::publish(server, "g/game.bin", testsupport::patternBytes(300000, 7),
                                               {"http://127.0.0.1:1/announce", "http://127.0.0.1:2/announce"});
  const std::string metainfo = testsupport::readAll(server.root() + "/g/game.bin.torrent");
  const lt::torrent_info info(lt::span<char const>(metainfo.data(), static_cast<std::ptrdiff_t>(metainfo.size())),
                              lt::from_span);
  ASSERT_EQ(info.trackers().size(), 2u);
  EXPECT_EQ(info.trackers()[1].url, "http://127.0.0.1:2/announce");
  // The web seed here differs and there are no trackers, yet the hash agrees, because it covers
  // only the info part. That part includes the piece size, so both calls must use the same one.
  EXPECT_EQ(hash, enginetest::infoHashHex(enginetest::makeMetainfo(server.root() + "/g/game.bin", "http://x/")));
  EXPECT_EQ(hash.size(), 40u);
}

// The log lines and the state answer's tail read back as the engine writes them.
TEST(SwarmEngineTest, ReadsJobBytesFromLogAndStateAnswer) {
  const std::string log =
      "2026-01-01 10:00:00 sharing: on, upload limit 80%, share after job 300 s, peers on 127.0.0.2:6881\n"
      "2026-01-01 10:00:09 job 3 finished: 700 bytes from peers, 300 bytes from servers, 5 bytes to peers\n"
      "2026-01-01 10:05:09 job 3 shared: 700 bytes from peers, 300 bytes from servers, 90 bytes to peers\n";
  const auto finished = enginetest::loggedJobBytes(log, "finished");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].jobId, 3u);
  EXPECT_EQ(finished[0].fromPeers, 700);
  EXPECT_EQ(finished[0].fromServers, 300);
  EXPECT_EQ(finished[0].toPeers, 5);
  EXPECT_DOUBLE_EQ(finished[0].peerShare(), 0.7);
  // at() throws when no line was found, which fails the test instead of reading past an empty
  // vector.
  EXPECT_EQ(enginetest::loggedJobBytes(log, "shared").at(0).toPeers, 90);

  enginetest::Message m;
  m.command = enginetest::kState;
  // The state, the job count, then per job its id and three byte counts.
  sys::appendLittleEndian(m.body, uint32_t{2});
  sys::appendLittleEndian(m.body, uint32_t{2});
  for (uint32_t job : {7u, 8u}) {
    sys::appendLittleEndian(m.body, job);
    // 2^33 does not fit in 32 bits, so a count cut short on the way would show up as 0.
    sys::appendLittleEndian(m.body, int64_t{1} << 33);
    sys::appendLittleEndian(m.body, int64_t{job});
    sys::appendLittleEndian(m.body, int64_t{1});
  }
  // The two extra bytes belong to no job, so the parser has to go by the job count and not by the
  // body's size.
  m.body.resize(m.body.size() + 2, '\0');  // frame padding
  const enginetest::EngineState state = enginetest::parseState(m);
  EXPECT_EQ(state.state, 2u);
  ASSERT_EQ(state.jobs.size(), 2u);
  EXPECT_EQ(state.jobs[1].jobId, 8u);
  // 2^33 from each of the two jobs makes 2^34; below, the servers' bytes are 7 + 8 = 15.
  EXPECT_EQ(state.total().fromPeers, int64_t{1} << 34);
  EXPECT_EQ(state.total().fromServers, 15);
  EXPECT_EQ(state.total().toPeers, 2);
}

}  // namespace
