// Parts of a swarm for engine tests and benchmarks: opentracker on a free port,
// an HTTP server whose connections share one bandwidth cap (nginx caps each
// request alone), and engines on their own loopback addresses with their
// sharing settings, whose byte counts come from their log and state answer.
// No gtest assertions: benchmarks use it too. Built once, as testsupport_swarm.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sys/Socket.h"
#include "tests/support/EngineClient.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/TempDir.h"

namespace testsupport {

// One HTTP/1.1 exchange on a fresh connection: the whole answer (head and body),
// or what arrived before the server closed or `bound` passed.
std::string httpExchange(const std::string& host, uint16_t port, const std::string& request,
                         std::chrono::milliseconds bound = 10s);

// A GET of `target` (with extra header lines, each ending in "\r\n").
inline std::string httpGet(const std::string& host, uint16_t port, const std::string& target,
                           const std::string& headers = "") {
  return httpExchange(host, port, "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + headers + "\r\n");
}

// Debian's opentracker on 127.0.0.1 at a free port (TCP and UDP), serving only
// the v1 info-hashes on its whitelist. It runs in its own data folder, where it
// reads the whitelist; as root it drops to nobody (it refuses to keep root), so
// inside a user namespace that maps root alone it cannot run and start() fails.
class Tracker {
 public:
  Tracker() = default;
  ~Tracker() { stop(); }
  Tracker(const Tracker&) = delete;
  Tracker& operator=(const Tracker&) = delete;

  // Starts it with these hexadecimal info-hashes allowed; false when it does not
  // answer within seconds (its output is in log()).
  bool start(const std::vector<std::string>& hexHashes = {});

  // Adds an info-hash to the whitelist of the running tracker (read again on
  // SIGHUP); waits until the tracker serves it.
  bool allow(const std::string& hexHash);

  // True when an announce for the hash is answered without a failure. The
  // tracker checks its whitelist only for peers that join, so the probe joins
  // and leaves at once.
  bool serves(const std::string& hexHash) const;

  // Seeders and downloaders the tracker counts for the hash (a scrape; both 0
  // for a hash it does not serve).
  struct Swarm {
    int seeders = 0;
    int downloaders = 0;
  };
  Swarm swarmOf(const std::string& hexHash) const;

  // Waits until the tracker counts at least this many seeders for the hash.
  bool waitForSeeders(const std::string& hexHash, int seeders, std::chrono::milliseconds bound = 60s) const;

  // An HTTP announce for a hexadecimal info-hash; the whole answer.
  std::string announce(const std::string& hexHash, const std::string& peerId, uint16_t peerPort,
                       const std::string& extra = "") const;

  std::string announceUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/announce"; }
  uint16_t port() const { return port_; }
  std::string log() const { return readAll(dir_.file("log")); }

  // Ends the tracker (it keeps nothing worth a clean end) and waits until its
  // port is free.
  void stop();

 private:
  static constexpr const char* kProbeId = "-QT0001-000000000000";

  static std::string escaped(const std::string& hexHash);

  bool answers() const;

  TempDir dir_;
  uint16_t port_ = 0;
  bool started_ = false;
};

// Bytes per second shared by every connection: a token bucket with a small
// burst. A cap of 0 lets everything through.
class SharedRate {
 public:
  explicit SharedRate(int64_t bytesPerSecond) { set(bytesPerSecond); }

  void set(int64_t bytesPerSecond);

  // Waits until n bytes (at most kChunk) may go; false when `stopping` turns true first.
  bool take(int64_t n, const std::atomic<bool>& stopping);

  static constexpr int64_t kChunk = 16 * 1024;

 private:
  std::mutex mutex_;
  int64_t rate_ = 0;
  double burst_ = kChunk;
  double tokens_ = 0;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// A small HTTP/1.1 file server on a loopback address (127.0.0.1 unless given):
// GET and HEAD of the files below its root, one byte range (206), keep-alive,
// every connection drawing from one shared rate. It counts the body bytes it
// sent per path. A thread per connection; stop() (or the destructor) ends them.
class CappedServer {
 public:
  // root: the folder served; empty for a temporary folder of its own (addFile).
  explicit CappedServer(int64_t bytesPerSecond = 0, std::string host = "127.0.0.1", std::string root = "")
      : rate_(bytesPerSecond), host_(std::move(host)), root_(root.empty() ? ownRoot_.str() : std::move(root)) {}
  ~CappedServer() { stop(); }
  CappedServer(const CappedServer&) = delete;
  CappedServer& operator=(const CappedServer&) = delete;

  const std::string& root() const { return root_; }
  void addFile(const std::string& relative, const std::string& bytes) const;
  // A new shared rate (bytes per second, 0 for none) from now on.
  void setRate(int64_t bytesPerSecond) { rate_.set(bytesPerSecond); }

  bool start();

  void stop();

  uint16_t port() const { return port_; }
  const std::string& host() const { return host_; }
  std::string url(const std::string& path) const { return "http://" + host_ + ":" + std::to_string(port_) + path; }

  // Body bytes sent for a path ("/file.bin"), and for every path.
  int64_t bytesSent(const std::string& path) const;
  int64_t totalBytesSent() const;
  int connectionsAccepted() const { return accepted_; }

 private:
  struct Connection {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void acceptLoop();

  // Reads into `buffer` until it holds a whole request head; false when the peer
  // closed or the server stops.
  bool readHead(PeerSocket& peer, std::string& buffer);

  bool sendCounted(PeerSocket& peer, const char* data, size_t size);

  static std::string headerValue(const std::string& head, const std::string& name);

  void serve(PeerSocket peer);

  // Answers one request; false when the connection is to end.
  bool answer(PeerSocket& peer, const std::string& method, const std::string& path, const std::string& range);

  TempDir ownRoot_;
  SharedRate rate_;
  std::string host_;
  std::string root_;
  sys::SocketHandle listener_ = sys::kInvalidSocket;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::vector<Connection> connections_;  // the acceptor's, and stop()'s once it ended
  mutable std::mutex countMutex_;
  std::map<std::string, int64_t> sent_;
};

// A URL at a loopback port nobody listens on: a web seed that cannot be reached.
std::string unreachableUrl(const std::string& path);

}  // namespace testsupport

namespace enginetest {

// The metainfo with these tracker URLs (one tier each); the info part, and so
// the info-hash, stays as it was.
std::string withTrackers(const std::string& metainfo, const std::vector<std::string>& trackers);

// The hexadecimal v1 info-hash of metainfo (what opentracker's whitelist lists).
std::string infoHashHex(const std::string& metainfo);

// Writes a file below the server's root and its v1 metainfo beside it
// ("<path>.torrent": the file's URL as web seed, the trackers); returns the
// metainfo's hexadecimal info-hash.
std::string publish(testsupport::CappedServer& server, const std::string& path, const std::string& bytes,
                    const std::vector<std::string>& trackers = {}, int pieceSize = 1 << 18);

// The running test's own block of loopback addresses, 127.B.0.host: tests run
// side by side never meet. libtorrent keeps one connection per address, and local
// discovery crosses tests; engines of two tests on one address took each other's
// connection slots.
uint32_t testBlock();
inline std::string peerAddress(int host) {
  return "127." + std::to_string(testBlock()) + ".0." + std::to_string(host);
}

// Starts an engine whose peers use its own loopback address (127.0.0.x, x >= 2:
// engines on one address take each other for themselves), with these lines as
// its settings file ("peer-sharing=lan\nupload-limit=100\n").
bool startPeerEngine(EngineProcess& engine, const std::string& peerAddress, const std::string& settings = "");

std::string engineLog(const EngineProcess& engine);

// A job's payload byte counts: from peers, from web seeds, to peers.
struct JobBytes {
  uint32_t jobId = 0;
  int64_t fromPeers = 0;
  int64_t fromServers = 0;
  int64_t toPeers = 0;

  // The share of the bytes received that came from peers (0 when none came).
  double peerShare() const {
    const int64_t got = fromPeers + fromServers;
    return got > 0 ? static_cast<double>(fromPeers) / static_cast<double>(got) : 0.0;
  }
};

// The log lines "job <id> <event>: <P> bytes from peers, <S> bytes from
// servers, <U> bytes to peers" of one event ("finished", "shared", "stopped").
std::vector<JobBytes> loggedJobBytes(const std::string& log, const std::string& event);

// The first logged line of the event, waiting for it up to `bound`.
std::optional<JobBytes> waitForLoggedJobBytes(const EngineProcess& engine, const std::string& event,
                                              std::chrono::milliseconds bound = 60s);

// The state answer: the engine's state (0 idle, 1 downloading, 2 only sharing)
// and, after it, the byte counts of each job downloading or still sharing.
struct EngineState {
  bool answered = false;
  uint32_t state = 0;
  std::vector<JobBytes> jobs;

  // The sums over the jobs.
  JobBytes total() const;
};

inline EngineState parseState(const Message& m) {
  EngineState s;
  if (m.command != kState || m.body.size() < 4) return s;
  s.answered = true;
  const nwEngineState state = m.state();
  s.state = state.state;
  for (uint32_t i = 0; i < state.jobCount; ++i) {
    const nwEngineJobTransfer& t = state.jobs[i];
    s.jobs.push_back({t.jobId, t.fromPeers, t.fromServers, t.toPeers});
  }
  return s;
}

// Asks for the state and waits for the answer (other messages go to client.seen).
inline EngineState askState(EngineClient& client, std::chrono::milliseconds bound = 10s) {
  if (!client.stateRequest()) return {};
  return parseState(client.waitFor(kState, bound));
}

}  // namespace enginetest
