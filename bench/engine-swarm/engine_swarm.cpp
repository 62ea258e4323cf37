// engine_swarm: engines that start together on one big file from a server whose
// connections share one rate cap, once sharing pieces and once from the server
// alone; prints, per engine, the bytes from peers and from the server (from the
// engines' logs; the bytes to peers from their state answers at the end), what
// the server sent in copies of the file, the share from peers against the ideal
// 1 - 1/N, and each run's time.
//
//   engine_swarm [--engines N] [--mib N] [--rate-mib N] [--deadline SECONDS] [--settings LINES]
//
// N engines (default 4), each on its own loopback address (127.0.0.2, .3, ...)
// for its peers and with its own folder, are handed the same file (default
// 256 MiB, v1 metainfo of 256 KiB pieces announcing a local opentracker) at
// full speed over the protocol, one job each, all lists sent back to back. The
// server caps all its connections together (default 16 MiB/s, so one copy takes
// 16 s). The first run has peer-sharing=on, the second peer-sharing=off; LINES
// (settings lines, for example "upload-limit=100%") go into both runs' settings
// files. A run
// ends when every engine has finished or its deadline (default 20 s + 6 copies'
// time) has passed; the engines are then ended. Exits 0 when both runs
// finished with byte-identical files and, with sharing on, the server sent at
// most the copies that leave peers 90 % of the ideal share (1.3 for four).
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Swarm.h"

namespace {

using namespace enginetest;
using Clock = std::chrono::steady_clock;

// The share from peers aimed at: 90 % of the ideal.
constexpr double kShareOfIdeal = 0.9;
constexpr const char* kPath = "big.bin";

struct Options {
  int engines = 4;
  int64_t mib = 256;
  int64_t rateMib = 16;
  int deadlineSeconds = 0;  // 0: from the file's size and the rate
  std::string settings;
};

struct EngineResult {
  std::string address;
  bool finished = false;
  bool identical = false;
  std::string failure;  // why it did not finish
  double seconds = 0;
  std::optional<JobBytes> bytes;  // its log's "finished" line
};

struct RunResult {
  std::string sharing;
  std::vector<EngineResult> engines;
  int64_t serverBytes = 0;  // the file's body bytes the server sent in this run
  double seconds = 0;       // lists sent to the last engine's end (or the deadline)
  bool complete = false;
};

// Random bytes, so that no piece equals another.
std::string randomBytes(int64_t size) {
  std::string bytes(static_cast<size_t>(size), '\0');
  std::mt19937_64 random(20261216);
  for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    const uint64_t v = random();
    std::memcpy(bytes.data() + i, &v, 8);
  }
  return bytes;
}

bool sameAs(const std::string& path, const std::string& expected) {
  std::ifstream in(path, std::ios::binary);
  std::string chunk(1 << 20, '\0');
  for (size_t at = 0; at < expected.size();) {
    const size_t n = std::min(chunk.size(), expected.size() - at);
    if (!in.read(chunk.data(), static_cast<std::streamsize>(n)) || expected.compare(at, n, chunk, 0, n) != 0) return false;
    at += n;
  }
  return in.peek() == std::char_traits<char>::eof();
}

double mibOf(int64_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

// Runs the engines once with peer-sharing set to `sharing`.
RunResult runOnce(const Options& options, const std::string& sharing, testsupport::CappedServer& server,
                  const std::string& bytes, int firstAddress) {
  RunResult run;
  run.sharing = sharing;
  const int n = options.engines;
  const int64_t size = static_cast<int64_t>(bytes.size());
  const int deadlineSeconds =
      options.deadlineSeconds > 0 ? options.deadlineSeconds
                                  : static_cast<int>(20 + 6 * static_cast<double>(options.mib) / options.rateMib);
  testsupport::TempDir out;
  std::vector<std::unique_ptr<EngineProcess>> engines;
  std::vector<std::unique_ptr<EngineClient>> clients;
  run.engines.resize(static_cast<size_t>(n));
  const std::string settings = "peer-sharing=" + sharing + "\n" + options.settings + "\n";
  for (int i = 0; i < n; ++i) {
    EngineResult& result = run.engines[static_cast<size_t>(i)];
    result.address = "127.0.0." + std::to_string(firstAddress + i);
    engines.push_back(std::make_unique<EngineProcess>());
    clients.push_back(std::make_unique<EngineClient>());
    if (!startPeerEngine(*engines.back(), result.address, settings) || !clients.back()->connect(engines.back()->port()) ||
        !clients.back()->speedMode(2)) {
      std::fprintf(stderr, "engine_swarm: engine %d did not start\n", i + 1);
      return run;
    }
    std::filesystem::create_directories(out.file(std::to_string(i)));
  }

  const int64_t sentBefore = server.bytesSent(std::string("/") + kPath);
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + std::chrono::seconds(deadlineSeconds);
  for (int i = 0; i < n; ++i) {
    clients[static_cast<size_t>(i)]->fileList(
        static_cast<uint32_t>(i + 1), "0123456789abcdef0123456789abcdef",
        {{out.file(std::to_string(i)), kPath, server.url(std::string("/") + kPath), size}});
  }
  // One waiter per engine, so that each engine's own time is taken.
  std::vector<std::thread> waiters;
  for (int i = 0; i < n; ++i) {
    waiters.emplace_back([&, i] {
      EngineResult& result = run.engines[static_cast<size_t>(i)];
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      const Message finished = clients[static_cast<size_t>(i)]->waitFor(kFinished, left);
      result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
      result.finished = finished.command == kFinished && finished.finished().result == 0;
      if (!result.finished) {
        result.failure = finished.command == 0xFFFF ? "no end" : "result " + std::to_string(finished.finished().result);
      }
    });
  }
  for (std::thread& t : waiters) t.join();
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.serverBytes = server.bytesSent(std::string("/") + kPath) - sentBefore;
  run.complete = true;
  for (int i = 0; i < n; ++i) {
    EngineResult& result = run.engines[static_cast<size_t>(i)];
    if (result.finished) {
      result.bytes = waitForLoggedJobBytes(*engines[static_cast<size_t>(i)], "finished", 10s);
      // An engine that finished early went on sending to the others: its bytes
      // to peers are those of the state answer, now that every engine is done.
      const EngineState state = askState(*clients[static_cast<size_t>(i)], 5s);
      if (result.bytes && !state.jobs.empty()) result.bytes->toPeers = std::max(result.bytes->toPeers, state.total().toPeers);
      result.identical = sameAs(out.file(std::to_string(i)) + "/" + kPath, bytes);
    }
    run.complete = run.complete && result.finished && result.identical;
    if (!result.finished) {
      const std::string log = engineLog(*engines[static_cast<size_t>(i)]);
      const int exit = engines[static_cast<size_t>(i)]->exitCode(0ms);
      std::fprintf(stderr, "engine_swarm: engine %d (%s) did not finish (%s, %s); the end of its log:\n%s\n", i + 1,
                   result.address.c_str(), result.failure.c_str(),
                   exit < 0 ? "still running" : ("exit status " + std::to_string(exit)).c_str(),
                   log.substr(log.size() - std::min<size_t>(log.size(), 1500)).c_str());
    }
  }
  for (auto& engine : engines) engine->stop();
  return run;
}

// With N engines starting together the server must still send one copy: at
// best 1 - 1/N of the bytes come from peers.
double ideal(int engines) { return 1.0 - 1.0 / engines; }
// The copies the server may send when peers bring 90 % of the ideal share
// (1.3 for four engines).
double maxCopies(int engines) { return engines * (1.0 - kShareOfIdeal * ideal(engines)); }

// The run's table rows; returns the share from peers over every engine.
double printRun(const RunResult& run, int64_t size) {
  int64_t peers = 0, servers = 0, up = 0;
  for (size_t i = 0; i < run.engines.size(); ++i) {
    const EngineResult& e = run.engines[i];
    if (!e.finished) {
      std::printf("| %s | %zu (%s) | not finished (%s) | | | | %.1f |\n", run.sharing.c_str(), i + 1, e.address.c_str(),
                  e.failure.c_str(), e.seconds);
      continue;
    }
    if (!e.bytes) {
      std::printf("| %s | %zu (%s) | no log line | | | | %.1f |\n", run.sharing.c_str(), i + 1, e.address.c_str(), e.seconds);
      continue;
    }
    peers += e.bytes->fromPeers;
    servers += e.bytes->fromServers;
    up += e.bytes->toPeers;
    std::printf("| %s | %zu (%s) | %.1f | %.1f | %.1f | %.0f %% | %.1f%s |\n", run.sharing.c_str(), i + 1,
                e.address.c_str(), mibOf(e.bytes->fromPeers), mibOf(e.bytes->fromServers), mibOf(e.bytes->toPeers),
                100 * e.bytes->peerShare(), e.seconds, e.identical ? "" : " (file differs)");
  }
  const double share = peers + servers > 0 ? static_cast<double>(peers) / static_cast<double>(peers + servers) : 0;
  std::printf("| %s | all | %.1f | %.1f | %.1f | %.0f %% | %.1f |\n", run.sharing.c_str(), mibOf(peers), mibOf(servers),
              mibOf(up), 100 * share, run.seconds);
  std::printf("| %s | server sent | | %.1f (%.2f copies) | | | |\n", run.sharing.c_str(), mibOf(run.serverBytes),
              static_cast<double>(run.serverBytes) / static_cast<double>(size));
  return share;
}

int usage() {
  std::fprintf(stderr,
               "usage: engine_swarm [--engines N] [--mib N] [--rate-mib N] [--deadline SECONDS] [--settings LINES]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return usage();
    const char* value = argv[++i];
    if (arg == "--engines") {
      options.engines = std::atoi(value);
    } else if (arg == "--mib") {
      options.mib = std::atoll(value);
    } else if (arg == "--rate-mib") {
      options.rateMib = std::atoll(value);
    } else if (arg == "--deadline") {
      options.deadlineSeconds = std::atoi(value);
    } else if (arg == "--settings") {
      options.settings = value;
    } else {
      return usage();
    }
  }
  // Addresses 127.0.0.2 and up, a second set for the second run.
  if (options.engines < 2 || options.engines > 120 || options.mib < 1 || options.rateMib < 1) return usage();

  testsupport::CappedServer server(options.rateMib << 20);
  if (!server.start()) {
    std::fprintf(stderr, "engine_swarm: the server did not start\n");
    return 1;
  }
  std::fprintf(stderr, "engine_swarm: writing %" PRId64 " MiB and its metainfo\n", options.mib);
  const std::string bytes = randomBytes(options.mib << 20);
  // The info-hash does not depend on the trackers: the tracker starts with it on
  // its whitelist, and the metainfo is written again with the tracker's address.
  testsupport::Tracker tracker;
  const std::string hash = publish(server, kPath, bytes);
  if (!tracker.start({hash}) || !tracker.serves(hash)) {
    std::fprintf(stderr, "engine_swarm: the tracker did not start\n%s", tracker.log().c_str());
    return 1;
  }
  publish(server, kPath, bytes, {tracker.announceUrl()});

  const Clock::time_point start = Clock::now();
  std::printf("%d engines, one %" PRId64 " MiB file (256 KiB pieces), server capped at %" PRId64
              " MiB/s for all its connections together (one copy in %.0f s), opentracker; settings: %s\n\n",
              options.engines, options.mib, options.rateMib, static_cast<double>(options.mib) / options.rateMib,
              options.settings.empty() ? "defaults" : options.settings.c_str());
  std::fprintf(stderr, "engine_swarm: run 1, sharing on\n");
  const RunResult on = runOnce(options, "on", server, bytes, 2);
  std::fprintf(stderr, "engine_swarm: run 2, sharing off\n");
  const RunResult off = runOnce(options, "off", server, bytes, 2 + options.engines);
  const double total = std::chrono::duration<double>(Clock::now() - start).count();

  const int64_t size = static_cast<int64_t>(bytes.size());
  std::printf("| Sharing | Engine | MiB from peers | MiB from server | MiB to peers | from peers | seconds |\n");
  std::printf("|---|---|---:|---:|---:|---:|---:|\n");
  const double share = printRun(on, size);
  printRun(off, size);
  const double copies = static_cast<double>(on.serverBytes) / static_cast<double>(size);
  // A run in which an engine did not finish says nothing about the copies.
  const bool held = on.complete && copies <= maxCopies(options.engines) + 1e-9;
  std::printf("\nSharing on: share from peers %.1f %% against the ideal %.0f %% (%.0f %% of it); the server sent %.2f "
              "copies (at most %.1f: %s).\n",
              100 * share, 100 * ideal(options.engines), 100 * share / ideal(options.engines), copies,
              maxCopies(options.engines), held ? "met" : on.complete ? "not met" : "not met, the run did not complete");
  std::printf("Time: %.1f s with sharing on, %.1f s with sharing off (%.2f times); both runs %.1f s.\n", on.seconds,
              off.seconds, off.seconds > 0 ? on.seconds / off.seconds : 0.0, total);
  return held && off.complete ? 0 : 1;
}
