// A scripted HTTP/1.1 server on 127.0.0.1 for the direct route's tests: every
// request is answered from a script that sees the request (path, Range start) and
// the number of requests before it, and says what to send: a status, headers, a
// body or part of it, and whether to close early. Each connection serves one
// request and is then closed by the peer. Connections are served on threads of
// their own, so concurrent requests are seen as concurrent.
//
// The peer records every request and can hold answers until the test releases
// them. Waits are bounded; nothing waits for a fixed time.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/LoopbackPeer.h"

namespace directtest {

using namespace std::chrono_literals;

class ScriptedHttpPeer {
 public:
  struct Request {
    std::string path;
    int64_t rangeStart = -1;  // -1: no Range header
    std::string head;

    // The value of a request header (name without the colon), trimmed; empty
    // when it is absent.
    std::string header(const std::string& name) const {
      std::string lower = head;
      std::string key = "\r\n" + name + ":";
      for (std::string* text : {&lower, &key}) {
        std::transform(text->begin(), text->end(), text->begin(), [](unsigned char c) { return std::tolower(c); });
      }
      const size_t at = lower.find(key);
      if (at == std::string::npos) return {};
      const size_t from = head.find_first_not_of(' ', at + key.size());
      const size_t end = head.find("\r\n", at + key.size());
      return from < end ? head.substr(from, end - from) : std::string();
    }
  };

  struct Reply {
    int status = 200;
    std::string headers;           // extra header lines, each ending in "\r\n"
    std::string body;
    int64_t contentLength = -2;    // -2: the body's size; -1: no Content-Length
    size_t cutAfter = std::string::npos;  // close after this many body bytes
    bool closeWithoutAnswer = false;
  };

  // (request, index of the request among all this peer saw) -> reply.
  using Script = std::function<Reply(const Request&, int index)>;

  explicit ScriptedHttpPeer(Script script) : script_(std::move(script)) {
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~ScriptedHttpPeer() {
    release();
    stopping_ = true;
    acceptor_.join();
    std::list<std::thread> workers;
    {
      std::lock_guard guard(mutex_);
      workers.swap(workers_);
    }
    for (std::thread& t : workers) t.join();
  }

  ScriptedHttpPeer(const ScriptedHttpPeer&) = delete;
  ScriptedHttpPeer& operator=(const ScriptedHttpPeer&) = delete;

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(listener_.address().port) + path;
  }
  uint16_t port() const { return listener_.address().port; }

  // Answers wait until release() while held.
  void hold() {
    std::lock_guard guard(mutex_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard guard(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }

  std::vector<Request> requests() const {
    std::lock_guard guard(mutex_);
    return requests_;
  }
  std::vector<int64_t> rangeStarts(const std::string& path) const {
    std::lock_guard guard(mutex_);
    std::vector<int64_t> out;
    for (const Request& r : requests_) {
      if (r.path == path) out.push_back(r.rangeStart);
    }
    return out;
  }
  int pending() const {
    std::lock_guard guard(mutex_);
    return pending_;
  }
  int maxPending() const {
    std::lock_guard guard(mutex_);
    return maxPending_;
  }
  int openConnections() const {
    std::lock_guard guard(mutex_);
    return open_;
  }

 private:
  void acceptLoop() {
    while (!stopping_) {
      testsupport::PeerSocket peer = listener_.accept(50ms);
      if (!peer.valid()) continue;
      std::lock_guard guard(mutex_);
      ++open_;
      workers_.emplace_back([this, p = std::move(peer)]() mutable { serve(std::move(p)); });
    }
  }

  // Reads up to the end of the request head; empty when the client went away.
  std::string readHead(testsupport::PeerSocket& peer) {
    std::string head;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (head.find("\r\n\r\n") == std::string::npos) {
      char c[4096];
      const int n = sys::socketRecv(peer.handle(), c, sizeof c);
      if (n > 0) {
        head.append(c, static_cast<size_t>(n));
        continue;
      }
      if (n == 0 || sys::lastSocketError() != sys::kWsaWouldBlock) return {};
      if (stopping_ || std::chrono::steady_clock::now() >= deadline) return {};
      std::this_thread::sleep_for(1ms);
    }
    return head;
  }

  static Request parse(const std::string& head) {
    Request r;
    r.head = head;
    const size_t space = head.find(' ');
    const size_t end = head.find(' ', space + 1);
    if (space != std::string::npos && end != std::string::npos) r.path = head.substr(space + 1, end - space - 1);
    const std::string range = r.header("Range");
    if (range.rfind("bytes=", 0) == 0) r.rangeStart = std::stoll(range.substr(6));
    return r;
  }

  void serve(testsupport::PeerSocket peer) {
    const std::string head = readHead(peer);
    if (!head.empty()) {
      Request request = parse(head);
      int index = 0;
      {
        std::unique_lock guard(mutex_);
        index = static_cast<int>(requests_.size());
        requests_.push_back(request);
        maxPending_ = std::max(maxPending_, ++pending_);
        changed_.wait_for(guard, 30s, [&] { return !held_ || stopping_; });
        --pending_;
      }
      const Reply reply = script_(request, index);
      if (!reply.closeWithoutAnswer) {
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Scripted\r\n";
        const int64_t length = reply.contentLength == -2 ? static_cast<int64_t>(reply.body.size()) : reply.contentLength;
        if (length >= 0) out += "Content-Length: " + std::to_string(length) + "\r\n";
        out += reply.headers + "Connection: close\r\n\r\n";
        out += reply.body.substr(0, reply.cutAfter);
        peer.sendAll(out, 20s);
      }
    }
    peer.close();
    std::lock_guard guard(mutex_);
    --open_;
  }

  Script script_;
  testsupport::LoopbackListener listener_{64};
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::list<std::thread> workers_;
  std::vector<Request> requests_;
  bool held_ = false;
  int pending_ = 0;
  int maxPending_ = 0;
  int open_ = 0;
};

// Answers a request for a file's bytes the way a server with Range support
// does: 206 from the asked offset, 416 past the end, 200 without a Range.
inline ScriptedHttpPeer::Reply serveRange(const ScriptedHttpPeer::Request& request, const std::string& content) {
  ScriptedHttpPeer::Reply reply;
  const int64_t size = static_cast<int64_t>(content.size());
  if (request.rangeStart < 0) {
    reply.body = content;
    return reply;
  }
  if (request.rangeStart >= size) {
    reply.status = 416;
    reply.headers = "Content-Range: bytes */" + std::to_string(size) + "\r\n";
    reply.contentLength = 0;
    return reply;
  }
  reply.status = 206;
  reply.headers = "Content-Range: bytes " + std::to_string(request.rangeStart) + "-" + std::to_string(size - 1) + "/" +
                  std::to_string(size) + "\r\n";
  reply.body = content.substr(static_cast<size_t>(request.rangeStart));
  return reply;
}

// Deterministic content of a given size.
inline std::string patternBytes(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<char>(x);
  }
  return out;
}

}  // namespace directtest
