// A BitTorrent peer played by a test: a seeder of one file over the v1 wire
// protocol (handshake, a bitfield of every piece, unchoke, a piece message for
// each request) that can send wrong bytes for chosen pieces, counts what it sent
// and notices when the other side drops it. It listens on a loopback address of
// its own (127.0.0.x) so that a client under test can tell it from itself, and
// can announce itself to an HTTP tracker or dial a peer.
//
// The peer runs on a thread of its own from start() until it is destroyed; the
// counters may be read from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sys/Socket.h"
#include "tests/support/LoopbackPeer.h"

namespace testsupport {

// A stream socket bound to address:port (port 0 = any free one), or invalid.
inline sys::SocketHandle socketBoundTo(const std::string& address, uint16_t port) {
  uint32_t ip = 0;
  if (!sys::parseIPv4(address, &ip)) return sys::kInvalidSocket;
  sys::SocketHandle s = sys::socketOpen(sys::SocketKind::Stream);
  sys::socketSetReuseAddress(s, true);
  if (sys::socketBind(s, {ip, port}) != 0) {
    sys::socketClose(s);
    return sys::kInvalidSocket;
  }
  return s;
}

// A port with nothing listening on it at that address (taken, then released).
inline uint16_t freePortOn(const std::string& address) {
  sys::SocketHandle s = socketBoundTo(address, 0);
  sys::SocketAddress bound;
  sys::socketGetSockName(s, &bound);
  sys::socketClose(s);
  return bound.port;
}

// A connection from `from` (any port) to `to`:port, or an invalid peer.
inline PeerSocket connectFrom(const std::string& from, const std::string& to, uint16_t port) {
  uint32_t ip = 0;
  sys::SocketHandle s = socketBoundTo(from, 0);
  if (s == sys::kInvalidSocket || !sys::parseIPv4(to, &ip) || sys::socketConnect(s, {ip, port}) != 0) {
    if (s != sys::kInvalidSocket) sys::socketClose(s);
    return PeerSocket();
  }
  return PeerSocket(s);
}

class ScriptedPeer {
 public:
  // infoHash: the 20 bytes of the file's v1 info-hash; bytes: the whole file;
  // pieceSize: the metainfo's piece length.
  ScriptedPeer(std::string address, std::string infoHash, std::string bytes, int pieceSize)
      : address_(std::move(address)), infoHash_(std::move(infoHash)), bytes_(std::move(bytes)), pieceSize_(pieceSize) {}
  ~ScriptedPeer() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ != sys::kInvalidSocket) sys::socketClose(listener_);
  }
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  // Which pieces get wrong bytes (every block of them); set before start().
  void corruptPieces(std::function<bool(int)> which) { corrupt_ = std::move(which); }

  // Listens on the address at a free port and starts serving.
  bool start() {
    listener_ = socketBoundTo(address_, 0);
    if (listener_ == sys::kInvalidSocket || sys::socketListen(listener_, 8) != 0) return false;
    sys::SocketAddress bound;
    sys::socketGetSockName(listener_, &bound);
    port_ = bound.port;
    sys::socketSetNonBlocking(listener_, true);
    thread_ = std::thread([this] { run(); });
    return true;
  }

  const std::string& address() const { return address_; }
  uint16_t port() const { return port_; }
  std::string endpoint() const { return address_ + ":" + std::to_string(port_); }
  int pieceCount() const { return static_cast<int>((bytes_.size() + pieceSize_ - 1) / pieceSize_); }

  // Tells the tracker (an http://HOST:PORT/PATH announce URL) that this peer
  // seeds the file; the request leaves from the peer's own address, which the
  // tracker records. False when it gets no successful answer.
  bool announce(const std::string& announceUrl) {
    const std::string prefix = "http://";
    if (announceUrl.compare(0, prefix.size(), prefix) != 0) return false;
    const size_t colon = announceUrl.find(':', prefix.size());
    const size_t slash = announceUrl.find('/', prefix.size());
    if (colon == std::string::npos || slash == std::string::npos || colon > slash) return false;
    const std::string host = announceUrl.substr(prefix.size(), colon - prefix.size());
    const uint16_t trackerPort = static_cast<uint16_t>(std::stoi(announceUrl.substr(colon + 1, slash - colon - 1)));
    PeerSocket s = connectFrom(address_, host, trackerPort);
    if (!s.valid()) return false;
    const std::string request = "GET " + announceUrl.substr(slash) + "?info_hash=" + percentEncoded(infoHash_) +
                                "&peer_id=" + percentEncoded(peerId()) + "&port=" + std::to_string(port_) +
                                "&uploaded=0&downloaded=0&left=0&compact=1&event=started HTTP/1.0\r\nHost: " +
                                host + "\r\n\r\n";
    if (!s.sendAll(request)) return false;
    const std::string answer = s.receive(65536, 10s);
    return answer.compare(0, 12, "HTTP/1.0 200") == 0 || answer.compare(0, 12, "HTTP/1.1 200") == 0;
  }

  // Opens a connection to a peer listening at address:port and offers the file.
  bool dial(const std::string& address, uint16_t port) {
    PeerSocket s = connectFrom(address_, address, port);
    if (!s.valid()) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    dialed_.push_back(std::move(s));
    return true;
  }

  // Connections opened (accepted or dialed), and those the other side closed.
  int connections() const { return connections_; }
  int closedByOther() const { return closedByOther_; }
  // Payload bytes sent in piece messages, and those of them that were wrong.
  int64_t payloadSent() const { return payloadSent_; }
  int64_t corruptSent() const { return corruptSent_; }

 private:
  struct Connection {
    PeerSocket socket;
    bool dialed = false;
    bool greeted = false;  // the other side's handshake has arrived
    std::string in;
    std::string out;
  };

  static std::string percentEncoded(const std::string& raw) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : raw) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
    return out;
  }
  static void putU32(std::string& b, uint32_t v) {
    for (int i = 3; i >= 0; --i) b += static_cast<char>(v >> (8 * i));
  }
  static uint32_t u32At(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
    return v;
  }

  static std::string peerId() { return "-QS0100-scriptedpeer"; }

  std::string handshake() const {
    return std::string("\x13" "BitTorrent protocol") + std::string(8, '\0') + infoHash_ + peerId();
  }

  // The bitfield of every piece and the unchoke that follow the handshake.
  std::string offer() const {
    std::string bits((pieceCount() + 7) / 8, '\0');
    for (int i = 0; i < pieceCount(); ++i) bits[i / 8] = static_cast<char>(bits[i / 8] | (0x80 >> (i % 8)));
    std::string m;
    putU32(m, static_cast<uint32_t>(1 + bits.size()));
    m += '\x05';
    m += bits;
    putU32(m, 1);
    m += '\x01';
    return m;
  }

  // Handles the complete messages in the input; false when the connection
  // must be closed (another file, a request out of range).
  bool handle(Connection& c) {
    if (!c.greeted) {
      if (c.in.size() < 68) return true;
      if (c.in.compare(0, 20, "\x13" "BitTorrent protocol") != 0 || c.in.compare(28, 20, infoHash_) != 0) return false;
      c.in.erase(0, 68);
      c.greeted = true;
      if (!c.dialed) c.out += handshake();
      c.out += offer();
    }
    while (c.in.size() >= 4) {
      const uint32_t length = u32At(c.in, 0);
      if (length > (1u << 20)) return false;
      if (c.in.size() < 4 + length) break;
      const std::string message = c.in.substr(4, length);
      c.in.erase(0, 4 + length);
      if (message.empty() || message[0] != '\x06') continue;  // only requests need an answer
      if (message.size() != 13) return false;
      const uint32_t index = u32At(message, 1), begin = u32At(message, 5), size = u32At(message, 9);
      const uint64_t at = static_cast<uint64_t>(index) * pieceSize_ + begin;
      if (index >= static_cast<uint32_t>(pieceCount()) || begin + static_cast<uint64_t>(size) > static_cast<uint64_t>(pieceSize_) ||
          at + size > bytes_.size() || size > (1u << 17))
        return false;
      std::string block = bytes_.substr(at, size);
      const bool wrong = corrupt_ && corrupt_(static_cast<int>(index));
      if (wrong)
        for (char& b : block) b = static_cast<char>(b ^ 0x5A);
      putU32(c.out, 9 + size);
      c.out += '\x07';
      putU32(c.out, index);
      putU32(c.out, begin);
      c.out += block;
      payloadSent_ += size;
      if (wrong) corruptSent_ += size;
    }
    return true;
  }

  // Moves bytes both ways; false when the other side closed or failed.
  static bool pump(Connection& c, bool& moved) {
    char buffer[65536];
    for (;;) {
      const int got = sys::socketRecv(c.socket.handle(), buffer, sizeof buffer);
      if (got > 0) {
        c.in.append(buffer, static_cast<size_t>(got));
        moved = true;
        continue;
      }
      if (got == 0 || sys::lastSocketError() != sys::kWsaWouldBlock) return false;
      break;
    }
    while (!c.out.empty()) {
      const int n = sys::socketSend(c.socket.handle(), c.out.data(), static_cast<int>(std::min<size_t>(c.out.size(), 1 << 16)));
      if (n > 0) {
        c.out.erase(0, static_cast<size_t>(n));
        moved = true;
        continue;
      }
      if (sys::lastSocketError() != sys::kWsaWouldBlock) return false;
      break;
    }
    return true;
  }

  void run() {
    std::vector<Connection> open;
    while (!stopping_) {
      bool moved = false;
      const sys::SocketHandle accepted = sys::socketAccept(listener_, nullptr);
      if (accepted != sys::kInvalidSocket) {
        Connection c;
        c.socket = PeerSocket(accepted);
        open.push_back(std::move(c));
        ++connections_;
        moved = true;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (PeerSocket& s : dialed_) {
          Connection c;
          c.socket = std::move(s);
          c.dialed = true;
          c.out = handshake();
          open.push_back(std::move(c));
          ++connections_;
        }
        dialed_.clear();
      }
      for (size_t i = 0; i < open.size();) {
        Connection& c = open[i];
        if (!pump(c, moved)) {
          ++closedByOther_;
          open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
          continue;
        }
        if (!handle(c)) {
          open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
          continue;
        }
        ++i;
      }
      if (!moved) std::this_thread::sleep_for(1ms);
    }
  }

  const std::string address_;
  const std::string infoHash_;
  const std::string bytes_;
  const int pieceSize_;
  std::function<bool(int)> corrupt_;
  sys::SocketHandle listener_ = sys::kInvalidSocket;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<PeerSocket> dialed_;
  std::atomic<int> connections_{0};
  std::atomic<int> closedByOther_{0};
  std::atomic<int64_t> payloadSent_{0};
  std::atomic<int64_t> corruptSent_{0};
};

}  // namespace testsupport
