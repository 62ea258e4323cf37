// The other end of a loopback connection, for network tests and benchmarks: a
// listener on 127.0.0.1 with a free port, and a peer socket that sends and
// receives with bounded waits. Both are non-blocking underneath, so a test that
// goes wrong fails at its bound instead of hanging. Any thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "sys/Socket.h"

namespace testsupport {

using namespace std::chrono_literals;

// A connected peer socket (owned; closed by the destructor).
class PeerSocket {
 public:
  PeerSocket() = default;
  explicit PeerSocket(sys::SocketHandle s) : socket_(s) {
    if (socket_ != sys::kInvalidSocket) sys::socketSetNonBlocking(socket_, true);
  }
  PeerSocket(PeerSocket&& other) noexcept : socket_(std::exchange(other.socket_, sys::kInvalidSocket)) {}
  PeerSocket& operator=(PeerSocket&& other) noexcept {
    if (this != &other) {
      close();
      socket_ = std::exchange(other.socket_, sys::kInvalidSocket);
    }
    return *this;
  }
  ~PeerSocket() { close(); }

  bool valid() const { return socket_ != sys::kInvalidSocket; }
  sys::SocketHandle handle() const { return socket_; }

  // Sends every byte; false when the socket fails or `bound` passes first.
  bool sendAll(const std::string& bytes, std::chrono::milliseconds bound = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    size_t done = 0;
    while (done < bytes.size()) {
      const int n = sys::socketSend(socket_, bytes.data() + done, static_cast<int>(bytes.size() - done));
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && sys::lastSocketError() != sys::kWsaWouldBlock) return false;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // Receives exactly n bytes (fewer when the peer closes or `bound` passes).
  std::string receive(size_t n, std::chrono::milliseconds bound = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::string out;
    char buffer[65536];
    while (out.size() < n) {
      const size_t want = std::min(sizeof buffer, n - out.size());
      const int got = sys::socketRecv(socket_, buffer, static_cast<int>(want));
      if (got > 0) {
        out.append(buffer, static_cast<size_t>(got));
        continue;
      }
      if (got == 0 || sys::lastSocketError() != sys::kWsaWouldBlock) break;
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(1ms);
    }
    return out;
  }

  // Waits until the other side closes (a receive returns 0 or fails); bytes that
  // still arrive are discarded. False when `bound` passes first.
  bool waitClosed(std::chrono::milliseconds bound = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    char buffer[4096];
    for (;;) {
      const int got = sys::socketRecv(socket_, buffer, sizeof buffer);
      if (got == 0 || (got < 0 && sys::lastSocketError() != sys::kWsaWouldBlock)) return true;
      if (got > 0) continue;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
  }

  void close() {
    if (socket_ != sys::kInvalidSocket) sys::socketClose(std::exchange(socket_, sys::kInvalidSocket));
  }

 private:
  sys::SocketHandle socket_ = sys::kInvalidSocket;
};

// A listening socket on 127.0.0.1 with a port of its own.
class LoopbackListener {
 public:
  explicit LoopbackListener(int backlog = 5) {
    socket_ = sys::socketOpen(sys::SocketKind::Stream);
    sys::socketSetReuseAddress(socket_, true);
    sys::socketBind(socket_, {sys::loopbackAddress(), 0});
    sys::socketListen(socket_, backlog);
    sys::socketGetSockName(socket_, &address_);
    sys::socketSetNonBlocking(socket_, true);
  }
  ~LoopbackListener() { sys::socketClose(socket_); }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  const sys::SocketAddress& address() const { return address_; }

  // The next connection, or an invalid peer when none comes within `bound`.
  PeerSocket accept(std::chrono::milliseconds bound = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      const sys::SocketHandle s = sys::socketAccept(socket_, nullptr);
      if (s != sys::kInvalidSocket) return PeerSocket(s);
      if (std::chrono::steady_clock::now() >= deadline) return PeerSocket();
      std::this_thread::sleep_for(1ms);
    }
  }

 private:
  sys::SocketHandle socket_ = sys::kInvalidSocket;
  sys::SocketAddress address_;
};

// A loopback port with nothing listening on it (taken, then released).
inline sys::SocketAddress closedLoopbackPort() {
  LoopbackListener l;
  return l.address();
}

}  // namespace testsupport
