// engine_swarm: engines on one big file from a server whose connections share
// one rate cap, in three scenarios; prints, per engine, its time, the bytes from
// peers and from the server (from the engines' logs; the bytes to peers from
// their state answers at the end), the bytes received beyond the file
// (duplicates), what the server sent in copies of the file, and each goal's
// verdict.
//
//   engine_swarm [--scenario flash|fast|arrivals|all] [--engines N] [--mib N] [--rate-mib N]
//                [--runs N] [--before ENGINE] [--off] [--deadline SECONDS] [--settings LINES]
//
// flash (default): N engines (default 4) start together on a 256 MiB file, the
//   server capped at 16 MiB/s for all its connections together (one copy in
//   16 s). Goals: every engine done within 1.5 copies' time, the server at most
//   1.3 copies.
// fast: a player downloads the file alone (default 256 MiB, server at 64 MiB/s),
//   then a second player starts as the first finishes; the same second player
//   again with sharing off. Goal: the second's time with sharing on at most 1.1
//   times its time with sharing off.
// arrivals: N engines (default 8) start 4 s apart on a 512 MiB file, server as in
//   flash. Goals: the server at most 1.5 copies, no engine slower than with
//   sharing off. The times with sharing off are those of a server that shares
//   its rate evenly among the downloads (--off runs them instead).
// Every scenario: duplicates (bytes received beyond the file) under 2 %.
//
// Each engine has its own loopback address for its peers (127.0.R.2, .3, ... with
// R a new number per run) and its own folder; the file (random bytes, v1
// metainfo of 256 KiB pieces announcing a local opentracker, the file's URL as
// web seed) is handed over the protocol at full speed, one job each. --before
// runs every scenario with that engine program too, interleaved with this
// build's. LINES (settings lines, "upload-limit=100%") go into every engine's
// settings file. A run ends when every engine has finished or at its deadline
// (default 20 s + 6 copies' time + the last start); the engines are then ended.
// Exits 0 when every run finished with byte-identical files.
#include <algorithm>
#include <atomic>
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

constexpr const char* kPath = "big.bin";
constexpr double kMaxDuplicates = 0.02;

struct Options {
  std::string scenario = "flash";
  int engines = 0;    // 0: the scenario's
  int64_t mib = 0;    // 0: the scenario's
  int64_t rateMib = 0;  // 0: the scenario's
  int runs = 1;
  std::string before;  // another engine program, run beside this build's
  bool off = false;    // run sharing off where a model would do
  int deadlineSeconds = 0;
  std::string settings;
};

struct EngineResult {
  std::string address;
  bool finished = false;
  bool identical = false;
  std::string failure;  // why it did not finish
  double startedAt = 0;  // seconds after the run's start its list went out
  double seconds = 0;    // its list to its end
  std::optional<JobBytes> bytes;  // its log's "finished" line
};

struct RunResult {
  std::string label;  // "new on", "before off", ...
  std::vector<EngineResult> engines;
  int64_t serverBytes = 0;  // the file's body bytes the server sent in this run
  double seconds = 0;       // the run's start to the last engine's end (or the deadline)
  bool complete = false;

  double copies(int64_t size) const { return static_cast<double>(serverBytes) / static_cast<double>(size); }
  double longest() const {
    double t = 0;
    for (const EngineResult& e : engines) t = std::max(t, e.seconds);
    return t;
  }
  // Bytes received beyond the files, as a share of the files.
  double duplicates(int64_t size) const {
    int64_t got = 0, want = 0;
    for (const EngineResult& e : engines) {
      if (!e.bytes) continue;
      got += e.bytes->fromPeers + e.bytes->fromServers;
      want += size;
    }
    return want > 0 ? static_cast<double>(got - want) / static_cast<double>(want) : 0;
  }
};

// When each engine's list goes out: seconds after the run's start, or after the
// engine before it finished.
struct Start {
  double seconds = 0;
  bool afterPrevious = false;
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

// A new loopback block per run: engines of two runs never meet.
int nextBlock() {
  static int block = 0;
  return ++block;
}

// Runs engines of `program` with peer-sharing set to `sharing`, their lists sent
// as `starts` says.
RunResult runOnce(const Options& options, const std::string& program, const std::string& label,
                  const std::string& sharing, const std::vector<Start>& starts, testsupport::CappedServer& server,
                  const std::string& bytes, int64_t rateMib) {
  RunResult run;
  run.label = label;
  const size_t n = starts.size();
  const int64_t size = static_cast<int64_t>(bytes.size());
  const double copySeconds = static_cast<double>(size >> 20) / static_cast<double>(rateMib);
  // A list sent after another engine's end waits at most that engine's deadline.
  double lastStart = 0;
  for (const Start& s : starts) lastStart = s.afterPrevious ? lastStart + 6 * copySeconds : std::max(lastStart, s.seconds);
  const int deadlineSeconds = options.deadlineSeconds > 0 ? options.deadlineSeconds
                                                          : static_cast<int>(20 + 6 * copySeconds + lastStart);
  testsupport::TempDir out;
  std::vector<std::unique_ptr<EngineProcess>> engines;
  std::vector<std::unique_ptr<EngineClient>> clients;
  run.engines.resize(n);
  const std::string settings = "peer-sharing=" + sharing + "\n" + options.settings + "\n";
  const int block = nextBlock();
  for (size_t i = 0; i < n; ++i) {
    EngineResult& result = run.engines[i];
    result.address = "127.0." + std::to_string(block) + "." + std::to_string(i + 2);
    engines.push_back(std::make_unique<EngineProcess>(program));
    clients.push_back(std::make_unique<EngineClient>());
    if (!startPeerEngine(*engines.back(), result.address, settings) || !clients.back()->connect(engines.back()->port()) ||
        !clients.back()->speedMode(2)) {
      std::fprintf(stderr, "engine_swarm: engine %zu did not start\n", i + 1);
      return run;
    }
    std::filesystem::create_directories(out.file(std::to_string(i)));
  }

  const int64_t sentBefore = server.bytesSent(std::string("/") + kPath);
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + std::chrono::seconds(deadlineSeconds);
  std::vector<std::atomic<bool>> ended(n);
  // One thread per engine: it sends the engine's list when due and takes its time.
  std::vector<std::thread> waiters;
  for (size_t i = 0; i < n; ++i) {
    waiters.emplace_back([&, i] {
      EngineResult& result = run.engines[i];
      if (starts[i].afterPrevious && i > 0) {
        while (!ended[i - 1] && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
      } else {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(static_cast<int64_t>(starts[i].seconds * 1000)));
      }
      const Clock::time_point mine = Clock::now();
      result.startedAt = std::chrono::duration<double>(mine - start).count();
      clients[i]->fileList(static_cast<uint32_t>(i + 1), "0123456789abcdef0123456789abcdef",
                           {{out.file(std::to_string(i)), kPath, server.url(std::string("/") + kPath), size}});
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      const Message finished = clients[i]->waitFor(kFinished, std::max(left, 1ms));
      result.seconds = std::chrono::duration<double>(Clock::now() - mine).count();
      result.finished = finished.command == kFinished && finished.finished().result == 0;
      if (!result.finished) {
        result.failure = finished.command == 0xFFFF ? "no end" : "result " + std::to_string(finished.finished().result);
      }
      ended[i] = true;
    });
  }
  for (std::thread& t : waiters) t.join();
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.serverBytes = server.bytesSent(std::string("/") + kPath) - sentBefore;
  run.complete = true;
  for (size_t i = 0; i < n; ++i) {
    EngineResult& result = run.engines[i];
    if (result.finished) {
      result.bytes = waitForLoggedJobBytes(*engines[i], "finished", 10s);
      // An engine that finished early went on sending to the others: its bytes
      // to peers are those of the state answer, now that every engine is done.
      const EngineState state = askState(*clients[i], 5s);
      if (result.bytes && !state.jobs.empty()) result.bytes->toPeers = std::max(result.bytes->toPeers, state.total().toPeers);
      result.identical = sameAs(out.file(std::to_string(i)) + "/" + kPath, bytes);
    }
    run.complete = run.complete && result.finished && result.identical;
    if (!result.finished) {
      const std::string log = engineLog(*engines[i]);
      const int exit = engines[i]->exitCode(0ms);
      std::fprintf(stderr, "engine_swarm: engine %zu (%s) did not finish (%s, %s); the end of its log:\n%s\n", i + 1,
                   result.address.c_str(), result.failure.c_str(),
                   exit < 0 ? "still running" : ("exit status " + std::to_string(exit)).c_str(),
                   log.substr(log.size() - std::min<size_t>(log.size(), 1500)).c_str());
    }
  }
  // Killed, not asked to end: an engine still sharing a big file outlived the
  // wait for a clean end and seeded the next run's engines.
  for (auto& engine : engines) engine->stop("KILL");
  return run;
}

// Each download's time from a server that shares `rate` evenly among the
// downloads running, each of `size` bytes, started at `starts` seconds.
std::vector<double> evenShareTimes(const std::vector<double>& starts, double size, double rate) {
  const size_t n = starts.size();
  std::vector<double> left(n, size), times(n, 0);
  constexpr double kStep = 0.001;
  size_t done = 0;
  for (double t = 0; done < n; t += kStep) {
    size_t running = 0;
    for (size_t i = 0; i < n; ++i) running += starts[i] <= t && left[i] > 0;
    if (running == 0) continue;
    for (size_t i = 0; i < n; ++i) {
      if (starts[i] > t || left[i] <= 0) continue;
      left[i] -= rate * kStep / static_cast<double>(running);
      if (left[i] <= 0) {
        times[i] = t + kStep - starts[i];
        ++done;
      }
    }
  }
  return times;
}

void printHeader() {
  std::printf("| Run | Engine | start s | seconds | MiB from peers | MiB from server | MiB to peers | from peers | "
              "received beyond the file |\n");
  std::printf("|---|---|---:|---:|---:|---:|---:|---:|---:|\n");
}

void printRun(const RunResult& run, int64_t size) {
  int64_t peers = 0, servers = 0, up = 0;
  for (size_t i = 0; i < run.engines.size(); ++i) {
    const EngineResult& e = run.engines[i];
    if (!e.finished || !e.bytes) {
      std::printf("| %s | %zu (%s) | %.1f | %s | | | | | |\n", run.label.c_str(), i + 1, e.address.c_str(), e.startedAt,
                  e.finished ? "no log line" : ("not finished (" + e.failure + ")").c_str());
      continue;
    }
    peers += e.bytes->fromPeers;
    servers += e.bytes->fromServers;
    up += e.bytes->toPeers;
    const int64_t beyond = e.bytes->fromPeers + e.bytes->fromServers - size;
    std::printf("| %s | %zu (%s) | %.1f | %.1f%s | %.1f | %.1f | %.1f | %.0f %% | %.1f %% |\n", run.label.c_str(), i + 1,
                e.address.c_str(), e.startedAt, e.seconds, e.identical ? "" : " (file differs)",
                mibOf(e.bytes->fromPeers), mibOf(e.bytes->fromServers), mibOf(e.bytes->toPeers),
                100 * e.bytes->peerShare(), 100.0 * static_cast<double>(beyond) / static_cast<double>(size));
  }
  const double share = peers + servers > 0 ? static_cast<double>(peers) / static_cast<double>(peers + servers) : 0;
  std::printf("| %s | all | | %.1f | %.1f | %.1f | %.1f | %.0f %% | %.1f %% |\n", run.label.c_str(), run.seconds,
              mibOf(peers), mibOf(servers), mibOf(up), 100 * share, 100 * run.duplicates(size));
  std::printf("| %s | server sent | | | | %.1f (%.2f copies) | | | |\n", run.label.c_str(), mibOf(run.serverBytes),
              run.copies(size));
}

const char* verdict(bool met, bool complete) { return !complete ? "not met (a run did not complete)" : met ? "met" : "not met"; }

struct Engine {
  std::string name;
  std::string program;
};

struct Scenario {
  int engines;
  int64_t mib;
  int64_t rateMib;
};

Scenario defaults(const std::string& name) {
  if (name == "fast") return {2, 256, 64};
  if (name == "arrivals") return {8, 512, 16};
  return {4, 256, 16};
}

// One scenario's runs for each engine program; true when every run completed.
bool runScenario(const Options& options, const std::string& name, const std::vector<Engine>& programs) {
  Scenario s = defaults(name);
  if (options.engines > 0) s.engines = options.engines;
  if (options.mib > 0) s.mib = options.mib;
  if (options.rateMib > 0) s.rateMib = options.rateMib;
  if (name == "fast") s.engines = 2;

  testsupport::CappedServer server(s.rateMib << 20);
  if (!server.start()) {
    std::fprintf(stderr, "engine_swarm: the server did not start\n");
    return false;
  }
  std::fprintf(stderr, "engine_swarm: %s: writing %" PRId64 " MiB and its metainfo\n", name.c_str(), s.mib);
  const std::string bytes = randomBytes(s.mib << 20);
  const int64_t size = static_cast<int64_t>(bytes.size());
  // The info-hash does not depend on the trackers: the tracker starts with it on
  // its whitelist, and the metainfo is written again with the tracker's address.
  testsupport::Tracker tracker;
  const std::string hash = publish(server, kPath, bytes);
  if (!tracker.start({hash}) || !tracker.serves(hash)) {
    std::fprintf(stderr, "engine_swarm: the tracker did not start\n%s", tracker.log().c_str());
    return false;
  }
  publish(server, kPath, bytes, {tracker.announceUrl()});
  const double copySeconds = static_cast<double>(s.mib) / static_cast<double>(s.rateMib);

  std::vector<Start> starts(static_cast<size_t>(s.engines));
  if (name == "fast") starts[1].afterPrevious = true;
  if (name == "arrivals") {
    for (size_t i = 0; i < starts.size(); ++i) starts[i].seconds = 4.0 * static_cast<double>(i);
  }
  std::printf("## %s: %d engines, one %" PRId64 " MiB file (256 KiB pieces), server capped at %" PRId64
              " MiB/s for all its connections together (one copy in %.1f s); settings: %s\n\n",
              name.c_str(), s.engines, s.mib, s.rateMib, copySeconds,
              options.settings.empty() ? "defaults" : options.settings.c_str());

  bool complete = true;
  for (int r = 1; r <= options.runs; ++r) {
    std::vector<RunResult> runs;
    for (const Engine& e : programs) {
      std::fprintf(stderr, "engine_swarm: %s run %d, %s engine, sharing on\n", name.c_str(), r, e.name.c_str());
      runs.push_back(runOnce(options, e.program, e.name + " on", "on", starts, server, bytes, s.rateMib));
      // The second player alone with sharing off; arrivals' only on request.
      if (name == "fast" || options.off) {
        std::vector<Start> offStarts = name == "fast" ? std::vector<Start>{Start{}} : starts;
        std::fprintf(stderr, "engine_swarm: %s run %d, %s engine, sharing off\n", name.c_str(), r, e.name.c_str());
        runs.push_back(runOnce(options, e.program, e.name + " off", "off", offStarts, server, bytes, s.rateMib));
      }
    }
    std::printf("### %s, run %d\n\n", name.c_str(), r);
    printHeader();
    for (const RunResult& run : runs) printRun(run, size);
    std::printf("\n");
    const size_t perEngine = runs.size() / programs.size();
    for (size_t p = 0; p < programs.size(); ++p) {
      const RunResult& on = runs[p * perEngine];
      const char* who = programs[p].name.c_str();
      complete = complete && on.complete;
      const bool fewDuplicates = on.duplicates(size) < kMaxDuplicates;
      if (name == "flash") {
        std::printf("- %s: all done in %.1f s against %.1f s (1.5 copies' time): %s; server %.2f copies against 1.3: "
                    "%s; duplicates %.1f %%: %s\n",
                    who, on.longest(), 1.5 * copySeconds, verdict(on.longest() <= 1.5 * copySeconds, on.complete),
                    on.copies(size), verdict(on.copies(size) <= 1.3, on.complete), 100 * on.duplicates(size),
                    verdict(fewDuplicates, on.complete));
      } else if (name == "fast") {
        const RunResult& off = runs[p * perEngine + 1];
        complete = complete && off.complete;
        const EngineResult& second = on.engines[1];
        const double offSeconds = off.engines[0].seconds;
        std::printf("- %s: the second player in %.1f s with sharing on, %.1f s with sharing off (%.2f times, at most "
                    "1.1): %s; %.0f %% of its bytes from peers; duplicates %.1f %%: %s\n",
                    who, second.seconds, offSeconds, offSeconds > 0 ? second.seconds / offSeconds : 0.0,
                    verdict(second.seconds <= 1.1 * offSeconds, on.complete && off.complete),
                    second.bytes ? 100 * second.bytes->peerShare() : 0.0, 100 * on.duplicates(size),
                    verdict(fewDuplicates, on.complete));
      } else {
        std::vector<double> offTimes;
        if (options.off) {
          const RunResult& off = runs[p * perEngine + 1];
          complete = complete && off.complete;
          for (const EngineResult& e : off.engines) offTimes.push_back(e.seconds);
        } else {
          std::vector<double> at;
          for (const Start& st : starts) at.push_back(st.seconds);
          offTimes = evenShareTimes(at, static_cast<double>(size), static_cast<double>(s.rateMib << 20));
        }
        int slower = 0;
        std::string ratios;
        for (size_t i = 0; i < on.engines.size(); ++i) {
          const double ratio = offTimes[i] > 0 ? on.engines[i].seconds / offTimes[i] : 0;
          slower += ratio > 1;
          char text[32];
          std::snprintf(text, sizeof text, "%s%.2f", i ? " " : "", ratio);
          ratios += text;
        }
        std::printf("- %s: server %.2f copies against 1.5: %s; times against sharing off (%s): %s, %d slower: %s; "
                    "duplicates %.1f %%: %s\n",
                    who, on.copies(size), verdict(on.copies(size) <= 1.5, on.complete),
                    options.off ? "run" : "an evenly shared server", ratios.c_str(), slower,
                    verdict(slower == 0, on.complete), 100 * on.duplicates(size), verdict(fewDuplicates, on.complete));
      }
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  return complete;
}

int usage() {
  std::fprintf(stderr,
               "usage: engine_swarm [--scenario flash|fast|arrivals|all] [--engines N] [--mib N] [--rate-mib N]\n"
               "                    [--runs N] [--before ENGINE] [--off] [--deadline SECONDS] [--settings LINES]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--off") {
      options.off = true;
      continue;
    }
    if (i + 1 >= argc) return usage();
    const char* value = argv[++i];
    if (arg == "--scenario") {
      options.scenario = value;
    } else if (arg == "--engines") {
      options.engines = std::atoi(value);
    } else if (arg == "--mib") {
      options.mib = std::atoll(value);
    } else if (arg == "--rate-mib") {
      options.rateMib = std::atoll(value);
    } else if (arg == "--runs") {
      options.runs = std::atoi(value);
    } else if (arg == "--before") {
      options.before = value;
    } else if (arg == "--deadline") {
      options.deadlineSeconds = std::atoi(value);
    } else if (arg == "--settings") {
      options.settings = value;
    } else {
      return usage();
    }
  }
  std::vector<std::string> scenarios = {options.scenario};
  if (options.scenario == "all") scenarios = {"flash", "fast", "arrivals"};
  for (const std::string& s : scenarios) {
    if (s != "flash" && s != "fast" && s != "arrivals") return usage();
  }
  if ((options.engines != 0 && (options.engines < 2 || options.engines > 250)) || options.mib < 0 ||
      options.rateMib < 0 || options.runs < 1) {
    return usage();
  }
  std::vector<Engine> programs;
  if (!options.before.empty()) programs.push_back({"before", options.before});
  programs.push_back({"new", QDX_ENGINE_PATH});

  const Clock::time_point start = Clock::now();
  bool complete = true;
  for (const std::string& s : scenarios) complete = runScenario(options, s, programs) && complete;
  std::printf("All runs: %.1f s.\n", std::chrono::duration<double>(Clock::now() - start).count());
  return complete ? 0 : 1;
}
