/*
 * Provides what a download test needs around the engine: a BitTorrent tracker, rate-limited HTTP
 * servers, torrents to publish and readers for the engine's log. Tracker drives an opentracker
 * child process through shell commands, a pid file and a whitelist, and finds out its state by
 * asking it over HTTP. CappedServer answers each connection on its own thread, and all of them
 * draw on one SharedRate. publish() puts a file and its torrent on such a server and returns the
 * info-hash in the hex form the Tracker methods take.
 */
#include "tests/support/Swarm.h"

#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/entry.hpp>
#include <libtorrent/torrent_info.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "tests/support/Wait.h"

namespace testsupport {

// Returns the raw answer, head and body together. It is empty if the host is not a numeric IPv4
// address or if connecting or sending fails, and may be cut short when the bound runs out.
std::string httpExchange(const std::string& host, uint16_t port, const std::string& request,
                         std::chrono::milliseconds bound) {
  uint32_t address = 0;
  if (!sys::parseIPv4(host, &address)) return {};
  sys::SocketHandle s = sys::socketOpen(sys::SocketKind::Stream);
  if (sys::socketConnect(s, {address, port}) != 0) {
    sys::socketClose(s);
    return {};
  }
  PeerSocket peer(s);
  if (!peer.sendAll(request)) return {};
  // Reads until the head is in, then the body its Content-Length announces (or
  // until the server closes, without one).
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // The total length to wait for, unknown until the head is complete. A head whose blank line
  // starts at offset 120 with a Content-Length of 50 gives 120 + 4 + 50 = 174.
  size_t want = std::string::npos;
  char chunk[65536];
  while (answer.size() < want) {
    const int got = sys::socketRecv(peer.handle(), chunk, sizeof chunk);
    if (got > 0) {
      answer.append(chunk, static_cast<size_t>(got));
    } else if (got == 0 || sys::lastSocketError() != sys::kWsaWouldBlock ||
               std::chrono::steady_clock::now() >= deadline) {
      break;
    } else {
      std::this_thread::sleep_for(1ms);
    }
    const size_t end = answer.find("\r\n\r\n");
    if (want != std::string::npos || end == std::string::npos) continue;
    std::smatch m;
    const std::string top = answer.substr(0, end);
    // An answer to HEAD may carry a Content-Length although no body follows, so waiting for one
    // would last until the bound.
    if (request.rfind("HEAD ", 0) == 0) {
      want = end + 4;
    } else if (std::regex_search(top, m, std::regex("\r\ncontent-length: *(\\d+)", std::regex::icase))) {
      want = end + 4 + std::stoull(m[1]);
    }
  }
  return answer;
}

bool Tracker::start(const std::vector<std::string>& hexHashes) {
  stop();
  port_ = closedLoopbackPort().port;
  std::string list;
  for (const std::string& h : hexHashes) list += h + "\n";
  writeAll(dir_.file("whitelist"), list);
  // The folder is read by nobody after the drop.
  std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                                std::filesystem::perms::others_exec);
  const std::string p = std::to_string(port_);
  // Because of exec the tracker takes over the subshell's process, so the pid written to the file
  // is the tracker's own and the kill commands reach it. Only when not run as root is -u passed,
  // with the current user's name.
  const std::string command = "(cd '" + dir_.str() + "' && exec opentracker -i 127.0.0.1 -p " + p + " -P " + p +
                              " -d '" + dir_.str() + "' -w whitelist $([ \"$(id -u)\" = 0 ] || echo -u \"$(id -un)\")) >'" +
                              dir_.file("log") + "' 2>&1 & echo $! > '" + dir_.file("pid") + "'";
  // The status is that of the final echo and does not tell whether the tracker came up, which is
  // why it is polled below.
  if (std::system(command.c_str()) != 0) return false;
  // Set before the polling, since stop() does nothing without it and a tracker that never got
  // ready would be left running.
  started_ = true;
  // The tracker answers before it has read its whitelist: until then it refuses
  // the listed hashes too.
  const bool ready = waitFor([this] { return answers(); }, 5s) && waitFor([&] {
                       for (const std::string& h : hexHashes) {
                         if (!serves(h)) return false;
                       }
                       return true;
                     }, 5s);
  if (ready) return true;
  stop();
  return false;
}

// SIGHUP makes the tracker read its whitelist again. That happens in its own time, so the hash is
// probed until it is accepted.
bool Tracker::allow(const std::string& hexHash) {
  std::ofstream(dir_.file("whitelist"), std::ios::app) << hexHash << "\n";
  std::system(("kill -HUP $(cat '" + dir_.file("pid") + "') 2>/dev/null").c_str());
  return waitFor([&] { return serves(hexHash); }, 5s);
}

// Announces a probe peer and at once reports it stopped, so that it does not remain in the swarm
// as a seeder. The body is checked too, because a tracker can refuse a hash inside a 200 answer.
bool Tracker::serves(const std::string& hexHash) const {
  const std::string answer = announce(hexHash, kProbeId, 1);
  announce(hexHash, kProbeId, 1, "&event=stopped");
  return answer.find(" 200 ") != std::string::npos && answer.find("failure reason") == std::string::npos;
}

// Looks for the bencoded counters directly: "8:completei3e" means 3 seeders. The length prefix
// keeps the first pattern from matching inside "10:incomplete". An answer without both counters
// gives a default Swarm.
Tracker::Swarm Tracker::swarmOf(const std::string& hexHash) const {
  const std::string answer = httpGet("127.0.0.1", port_, "/scrape?info_hash=" + escaped(hexHash));
  std::smatch complete, incomplete;
  if (!std::regex_search(answer, complete, std::regex("8:completei(\\d+)e")) ||
      !std::regex_search(answer, incomplete, std::regex("10:incompletei(\\d+)e"))) {
    return {};
  }
  return {std::stoi(complete[1]), std::stoi(incomplete[1])};
}

bool Tracker::waitForSeeders(const std::string& hexHash, int seeders, std::chrono::milliseconds bound) const {
  return waitFor([&] { return swarmOf(hexHash).seeders >= seeders; }, bound);
}

// left=0 makes the announced peer count as a seeder. peerId and extra go into the URL as they are,
// so they must already be URL-safe, and extra has to start with "&".
std::string Tracker::announce(const std::string& hexHash, const std::string& peerId, uint16_t peerPort,
                              const std::string& extra) const {
  return httpGet("127.0.0.1", port_,
                 "/announce?info_hash=" + escaped(hexHash) + "&peer_id=" + peerId + "&port=" + std::to_string(peerPort) +
                     "&uploaded=0&downloaded=0&left=0&compact=1" + extra);
}

// Waits up to two seconds for the port to stop answering, so that a caller normally finds the
// tracker gone. Calling it again, or without a start, does nothing.
void Tracker::stop() {
  if (!started_) return;
  started_ = false;
  std::system(("kill -KILL $(cat '" + dir_.file("pid") + "') 2>/dev/null").c_str());
  waitFor([this] { return !answers(); }, 2s);
}

// Turns "ab01" into "%ab%01". A single digit left over at the end is dropped.
std::string Tracker::escaped(const std::string& hexHash) {
  std::string out;
  for (size_t i = 0; i + 1 < hexHash.size(); i += 2) out += "%" + hexHash.substr(i, 2);
  return out;
}

bool Tracker::answers() const {
  sys::SocketHandle s = sys::socketOpen(sys::SocketKind::Stream);
  const bool up = sys::socketConnect(s, {sys::loopbackAddress(), port_}) == 0;
  sys::socketClose(s);
  return up;
}

// The burst is a twentieth of a second's worth, so 20,000,000 bytes per second allow 1,000,000 at
// once. It is never below kChunk, as take() could otherwise never gather enough for a full chunk.
// Tokens saved under a higher rate are trimmed to the new burst.
void SharedRate::set(int64_t bytesPerSecond) {
  std::lock_guard lock(mutex_);
  rate_ = bytesPerSecond;
  burst_ = std::max<double>(kChunk, static_cast<double>(bytesPerSecond) / 20);
  tokens_ = std::min(tokens_, burst_);
  last_ = std::chrono::steady_clock::now();
}

// A token bucket shared by all callers: tokens grow with the time passed, up to burst_, and n of
// them are used up per call. n must not exceed burst_, or the call waits until stopping is set. A
// rate of zero or less means no limit.
bool SharedRate::take(int64_t n, const std::atomic<bool>& stopping) {
  for (;;) {
    std::chrono::microseconds wait;
    {
      std::lock_guard lock(mutex_);
      if (rate_ <= 0) return true;
      const auto now = std::chrono::steady_clock::now();
      tokens_ = std::min(burst_, tokens_ + std::chrono::duration<double>(now - last_).count() * rate_);
      last_ = now;
      if (tokens_ >= n) {
        tokens_ -= n;
        return true;
      }
      // The time until the missing tokens are there: at 1,000,000 bytes per second, with 6,000 of
      // 16,000 tokens at hand, 10,000 microseconds plus one against rounding down.
      wait = std::chrono::microseconds(static_cast<int64_t>((n - tokens_) * 1e6 / rate_) + 1);
    }
    if (stopping) return false;
    // Sleeps without the lock and for 5 ms at most, so that other connections can take tokens and
    // a stop or a new rate is noticed soon.
    std::this_thread::sleep_for(std::min<std::chrono::microseconds>(wait, 5ms));
  }
}

// May also be used after start(): answer() looks for the file on disk at each request.
void CappedServer::addFile(const std::string& relative, const std::string& bytes) const {
  const std::filesystem::path p = std::filesystem::path(root_) / relative;
  std::filesystem::create_directories(p.parent_path());
  writeAll(p.string(), bytes);
}

// Binds port 0, so each start may get another port, and URLs must be made after it. The listener
// does not block, which lets acceptLoop() notice stopping_.
bool CappedServer::start() {
  uint32_t address = 0;
  if (!sys::parseIPv4(host_, &address)) return false;
  listener_ = sys::socketOpen(sys::SocketKind::Stream);
  sys::SocketAddress at{address, 0};
  if (sys::socketBind(listener_, at) != 0 || sys::socketListen(listener_, 64) != 0) {
    sys::socketClose(listener_);
    listener_ = sys::kInvalidSocket;
    return false;
  }
  sys::socketGetSockName(listener_, &at);
  port_ = at.port;
  sys::socketSetNonBlocking(listener_, true);
  stopping_ = false;
  acceptor_ = std::thread([this] { acceptLoop(); });
  return true;
}

// The acceptor is joined first because it is the thread that changes connections_; after that the
// list can be walked without a lock. The connection threads end by themselves, as their read, send
// and rate loops check stopping_.
void CappedServer::stop() {
  if (listener_ == sys::kInvalidSocket) return;
  stopping_ = true;
  acceptor_.join();
  for (Connection& c : connections_) c.thread.join();
  connections_.clear();
  sys::socketClose(listener_);
  listener_ = sys::kInvalidSocket;
}

// The key is the request path with its leading slash and without the query, such as "/a.bin". Body
// bytes count, heads do not, and repeated downloads of a path add up.
int64_t CappedServer::bytesSent(const std::string& path) const {
  std::lock_guard lock(countMutex_);
  const auto it = sent_.find(path);
  return it == sent_.end() ? 0 : it->second;
}

int64_t CappedServer::totalBytesSent() const {
  std::lock_guard lock(countMutex_);
  int64_t sum = 0;
  for (const auto& [path, bytes] : sent_) sum += bytes;
  return sum;
}

void CappedServer::acceptLoop() {
  while (!stopping_) {
    const sys::SocketHandle s = sys::socketAccept(listener_, nullptr);
    if (s == sys::kInvalidSocket) {
      std::this_thread::sleep_for(2ms);
      continue;
    }
    ++accepted_;
    // Threads of closed connections are joined as new ones come.
    std::erase_if(connections_, [](Connection& c) {
      // The flag is set as the thread's last step, so the join here hardly waits.
      if (!*c.done) return false;
      c.thread.join();
      return true;
    });
    // Shared by the thread and its list entry, so the flag outlives whichever of them goes first.
    auto done = std::make_shared<std::atomic<bool>>(false);
    connections_.push_back({std::thread([this, s, done] {
                              serve(PeerSocket(s));
                              *done = true;
                            }),
                            done});
  }
}

// Returns at once if the buffer already holds a whole head, left from an earlier read. While
// nothing arrives the pause grows through 1, 2, 4 and 8 to 10 ms, and any data resets it.
bool CappedServer::readHead(PeerSocket& peer, std::string& buffer) {
  char chunk[4096];
  auto idle = 1ms;
  while (buffer.find("\r\n\r\n") == std::string::npos) {
    if (stopping_ || buffer.size() > 65536) return false;
    const int got = sys::socketRecv(peer.handle(), chunk, sizeof chunk);
    if (got > 0) {
      buffer.append(chunk, static_cast<size_t>(got));
      idle = 1ms;
      continue;
    }
    if (got == 0 || sys::lastSocketError() != sys::kWsaWouldBlock) return false;
    std::this_thread::sleep_for(idle);
    idle = std::min<std::chrono::milliseconds>(idle * 2, 10ms);
  }
  return true;
}

// Returns true once the socket has taken every byte, pausing while it is full. It adds nothing to
// sent_; answer() does that for body chunks.
bool CappedServer::sendCounted(PeerSocket& peer, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    if (stopping_) return false;
    const int n = sys::socketSend(peer.handle(), data + done, static_cast<int>(size - done));
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && sys::lastSocketError() != sys::kWsaWouldBlock) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The name becomes part of a regular expression, so it must be free of special characters. Case is
// ignored, the first match wins, and a missing header gives an empty string.
std::string CappedServer::headerValue(const std::string& head, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(head, m, std::regex("\r\n" + name + ":[ \t]*([^\r]*)", std::regex::icase))) return {};
  return m[1];
}

void CappedServer::serve(PeerSocket peer) {
  std::string buffer;
  while (readHead(peer, buffer)) {
    const size_t end = buffer.find("\r\n\r\n");
    const std::string head = buffer.substr(0, end + 2);
    // Bytes behind the head stay in the buffer as the start of the next request on this
    // connection.
    buffer.erase(0, end + 4);
    std::istringstream line(head.substr(0, head.find("\r\n")));
    std::string method, target, version;
    line >> method >> target >> version;
    const bool keepAlive = version == "HTTP/1.1" && headerValue(head, "connection") != "close";
    if (!answer(peer, method, target.substr(0, target.find('?')), headerValue(head, "range")) || !keepAlive) return;
  }
}

// Returns whether the connection can go on, not whether the file was found: a 404 or 416 that was
// sent in full gives true.
bool CappedServer::answer(PeerSocket& peer, const std::string& method, const std::string& path, const std::string& range) {
  // The leading slash is removed because joining an absolute path would replace root_ instead of
  // extending it.
  const std::filesystem::path file = std::filesystem::path(root_) / path.substr(std::min<size_t>(1, path.size()));
  std::error_code ec;
  const bool found = (method == "GET" || method == "HEAD") && !path.empty() && path[0] == '/' &&
                     path.find("..") == std::string::npos && std::filesystem::is_regular_file(file, ec);
  if (!found) {
    const std::string text = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    return sendCounted(peer, text.data(), text.size());
  }
  const int64_t size = static_cast<int64_t>(std::filesystem::file_size(file, ec));
  int64_t first = 0, last = size - 1;
  std::smatch m;
  // For a file of 1000 bytes, "bytes=200-299" gives 100 bytes, "bytes=900-" and "bytes=-100" both
  // give 900 to 999, and an end of 5000 is cut to 999. A list of several ranges does not match and
  // gets the whole file with a 200.
  const bool ranged = std::regex_match(range, m, std::regex("bytes=(\\d*)-(\\d*)"));
  if (ranged) {
    if (m[1].length() > 0) {
      first = std::stoll(m[1]);
      if (m[2].length() > 0) last = std::min<int64_t>(last, std::stoll(m[2]));
    } else if (m[2].length() > 0) {
      first = std::max<int64_t>(0, size - std::stoll(m[2]));
    }
    // Also catches every range on an empty file, where last is -1.
    if (first > last || first >= size) {
      const std::string text = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                               std::to_string(size) + "\r\nContent-Length: 0\r\n\r\n";
      return sendCounted(peer, text.data(), text.size());
    }
  }
  const int64_t length = last - first + 1;
  std::string text = ranged ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) + "-" +
                                  std::to_string(last) + "/" + std::to_string(size) + "\r\n"
                            : "HTTP/1.1 200 OK\r\n";
  text += "Accept-Ranges: bytes\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
          std::to_string(length) + "\r\n\r\n";
  if (!sendCounted(peer, text.data(), text.size())) return false;
  if (method == "HEAD") return true;
  std::ifstream in(file, std::ios::binary);
  in.seekg(first);
  char chunk[SharedRate::kChunk];
  for (int64_t left = length; left > 0;) {
    const int64_t n = std::min<int64_t>(left, sizeof chunk);
    // Tokens are taken before the chunk is sent, so the cap holds over all connections together.
    // Heads are not limited.
    if (!rate_.take(n, stopping_)) return false;
    // The length has been announced by now, so if the file cannot be read that far the connection
    // has to end.
    if (!in.read(chunk, n) || !sendCounted(peer, chunk, static_cast<size_t>(n))) return false;
    {
      std::lock_guard lock(countMutex_);
      sent_[path] += n;
    }
    left -= n;
  }
  return true;
}

std::string unreachableUrl(const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(closedLoopbackPort().port) + path;
}

}  // namespace testsupport

namespace enginetest {

// Changes keys outside the info dictionary, which is what the info-hash covers. Trackers "a" and
// "b" give announce "a" and the tiers [["a"], ["b"]], one tier each; an empty list returns the
// metainfo unchanged.
std::string withTrackers(const std::string& metainfo, const std::vector<std::string>& trackers) {
  if (trackers.empty()) return metainfo;
  lt::entry e = lt::bdecode(lt::span<char const>(metainfo.data(), static_cast<std::ptrdiff_t>(metainfo.size())));
  e["announce"] = trackers.front();
  lt::entry::list_type tiers;
  for (const std::string& url : trackers) tiers.emplace_back(lt::entry::list_type{lt::entry(url)});
  e["announce-list"] = tiers;
  std::string out;
  lt::bencode(std::back_inserter(out), e);
  return out;
}

std::string infoHashHex(const std::string& metainfo) {
  const lt::torrent_info info(lt::span<char const>(metainfo.data(), static_cast<std::ptrdiff_t>(metainfo.size())),
                              lt::from_span);
  std::ostringstream hex;
  hex << info.info_hashes().v1;
  return hex.str();
}

// path has no leading slash, as one is added for the URL. The file is stored first because
// makeMetainfo() is given its place on disk. "a/b.bin" is then served together with
// "a/b.bin.torrent".
std::string publish(testsupport::CappedServer& server, const std::string& path, const std::string& bytes,
                    const std::vector<std::string>& trackers, int pieceSize) {
  server.addFile(path, bytes);
  const std::string full = (std::filesystem::path(server.root()) / path).string();
  const std::string metainfo = withTrackers(makeMetainfo(full, server.url("/" + path), pieceSize), trackers);
  server.addFile(path + ".torrent", metainfo);
  return infoHashHex(metainfo);
}

// Maps the running test's full name to a number from 1 to 254, the same each time within one
// build. Two tests can share a number, and outside a test the empty name is used.
uint32_t testBlock() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : std::string();
  return 1 + static_cast<uint32_t>(std::hash<std::string>{}(name) % 254);
}

// The settings file must be in the engine's folder before the process starts, so the folder is
// created here first.
bool startPeerEngine(EngineProcess& engine, const std::string& peerAddress, const std::string& settings) {
  std::filesystem::create_directories(engine.folder());
  testsupport::writeAll(engine.folder() + "/qdx-engine.conf", settings);
  return engine.start("--peer-interface " + peerAddress);
}

std::string engineLog(const EngineProcess& engine) {
  return testsupport::readAll(engine.folder() + "/qdx-engine.log");
}

// With event "done", the line "job 3 done: 100 bytes from peers, 20 bytes from servers, 5 bytes to
// peers" gives the entry 3, 100, 20, 5. Entries keep the log's order, and a job logged twice
// appears twice.
std::vector<JobBytes> loggedJobBytes(const std::string& log, const std::string& event) {
  static const std::regex line(R"(job (\d+) (\w+): (\d+) bytes from peers, (\d+) bytes from servers, (\d+) bytes to peers)");
  std::vector<JobBytes> out;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    if (m[2] != event) continue;
    out.push_back({static_cast<uint32_t>(std::stoul(m[1])), std::stoll(m[3]), std::stoll(m[4]), std::stoll(m[5])});
  }
  return out;
}

// Reads the whole log again on each try and returns its first match, which may have been written
// before this call.
std::optional<JobBytes> waitForLoggedJobBytes(const EngineProcess& engine, const std::string& event,
                                              std::chrono::milliseconds bound) {
  std::vector<JobBytes> found;
  if (!testsupport::waitFor([&] { return !(found = loggedJobBytes(engineLog(engine), event)).empty(); }, bound)) {
    return std::nullopt;
  }
  return found.front();
}

// Adds up the byte counts of all jobs; the other fields of the result keep their defaults.
JobBytes EngineState::total() const {
  JobBytes sum;
  for (const JobBytes& j : jobs) {
    sum.fromPeers += j.fromPeers;
    sum.fromServers += j.fromServers;
    sum.toPeers += j.toPeers;
  }
  return sum;
}

}  // namespace enginetest
