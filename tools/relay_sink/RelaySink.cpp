/*
 * Runs a loopback TCP server on one background thread, driven by socket events that arrive as
 * messages. start() opens the listener and waits until Loop exists on the new thread; from there
 * data goes from accept() to receive(), frames(), keep() and answer(). Loop alone touches the
 * per-socket buffers, so they need no lock, while batches and connection counters are shared with
 * callers under mutex_ and announced through changed_. stop() posts a quit, joins the thread and
 * only then closes the listener.
 */
#include "tools/relay_sink/RelaySink.h"

#include <fstream>
#include <future>
#include <map>

#include "ndx/nodrixqos/layers/nwFrameHeader.h"
#include "sys/ByteOrder.h"
#include "sys/MessageLoop.h"
#include "sys/Socket.h"

namespace {

constexpr uint32_t kMessageAccept = sys::kWmUser + 1;
constexpr uint32_t kMessageConnection = sys::kWmUser + 2;

}  // namespace

// The sink's thread: its loop, and the target that receives the socket messages.
struct RelaySink::Loop : sys::MessageTarget {
  Loop(RelaySink* sink, std::shared_ptr<sys::MessageLoop> loop) : sys::MessageTarget(loop), sink(sink), loop(loop) {}

  intptr_t procedure(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    const auto socket = static_cast<sys::SocketHandle>(wParam);
    // A message may still be queued for a socket that close() has already removed; the lookup in
    // connections ignores it, since receive() would otherwise create a new entry for a dead
    // handle.
    if (message == kMessageAccept) {
      accept();
    } else if (message == kMessageConnection && connections.count(socket)) {
      const uint32_t event = sys::selectEvent(lParam);
      if (event & (sys::FD_READ | sys::FD_CLOSE)) receive(socket);
    }
    return 0;
  }

  void accept() {
    for (;;) {
      const sys::SocketHandle s = sys::socketAccept(sink->listener_, nullptr);
      if (s == sys::kInvalidSocket) return;
      sys::socketSetNonBlocking(s, true);
      // Creates the empty buffer, which also marks the socket as known to procedure().
      connections[s];
      sys::selectSocketEvents(s, this, kMessageConnection, sys::FD_READ | sys::FD_CLOSE);
      std::lock_guard guard(sink->mutex_);
      ++sink->accepted_;
      ++sink->open_;
      sink->changed_.notify_all();
    }
  }

  // Drains the socket until it would block, then handles what has gathered. Frames that arrived
  // just before the peer closed are therefore still kept. close() destroys the buffer that the
  // reference names, so it must stay the last step.
  void receive(sys::SocketHandle s) {
    std::string& buffer = connections[s];
    char chunk[65536];
    bool closed = false;
    for (;;) {
      const int n = sys::socketRecv(s, chunk, sizeof chunk);
      if (n > 0) {
        buffer.append(chunk, static_cast<size_t>(n));
        continue;
      }
      closed = n == 0 || sys::lastSocketError() != sys::kWsaWouldBlock;
      break;
    }
    if (!frames(s, buffer) || closed) close(s);
  }

  // Handles every complete frame; false when the connection must close.
  bool frames(sys::SocketHandle s, std::string& buffer) {
    while (buffer.size() >= kHeaderSize) {
      const nwFrameHeader header = nwFrameHeader::Read(buffer.data());
      const uint32_t channel = header.channel;
      const uint32_t command = header.command;
      const uint32_t length = header.bodyLength;
      // An incomplete body stays in the buffer, header included, and is parsed again after the
      // next read.
      if (buffer.size() - kHeaderSize < length) return true;
      const std::string body = buffer.substr(kHeaderSize, length);
      buffer.erase(0, kHeaderSize + length);
      if (channel != kChannel || command != kCommandRecords || body.size() < 4) return false;
      // The 64-bit count keeps the product below from wrapping. The body may exceed the records
      // because of padding: one record needs 4 + 298 = 302 bytes, padded to 304, and the last two
      // are cut off.
      const uint64_t count = sys::getLittleEndian<uint32_t>(body.data());
      if (4 + count * kRecordSize > body.size()) return false;
      keep(body.substr(4, static_cast<size_t>(count * kRecordSize)));
      answer(s);
    }
    return true;
  }

  void keep(const std::string& records) {
    // The stream closes at the end of this block, before the batch is announced or answered.
    if (!sink->options_.outputFile.empty()) {
      std::ofstream out(sink->options_.outputFile, std::ios::binary | std::ios::app);
      out.write(records.data(), static_cast<std::streamsize>(records.size()));
    }
    std::lock_guard guard(sink->mutex_);
    sink->batches_.push_back(records);
    sink->changed_.notify_all();
  }

  void answer(sys::SocketHandle s) {
    const std::string frame =
        nwFrameHeader::Frame(kChannel, kCommandResult, std::string(1, static_cast<char>(sink->options_.result)));
    // Sixteen bytes always fit into an empty socket buffer.
    sys::socketSend(s, frame.data(), static_cast<int>(frame.size()));
  }

  void close(sys::SocketHandle s) {
    sys::selectSocketEvents(s, this, kMessageConnection, 0);
    sys::socketClose(s);
    connections.erase(s);
    std::lock_guard guard(sink->mutex_);
    --sink->open_;
    sink->changed_.notify_all();
  }

  // close() erases the entry it is given, so the loop always takes the first one left.
  void closeAll() {
    while (!connections.empty()) close(connections.begin()->first);
    sys::selectSocketEvents(sink->listener_, this, kMessageAccept, 0);
  }

  RelaySink* sink;
  std::shared_ptr<sys::MessageLoop> loop;
  std::map<sys::SocketHandle, std::string> connections;
};

RelaySink::RelaySink(Options options) : options_(std::move(options)) {}

RelaySink::~RelaySink() { stop(); }

bool RelaySink::start() {
  if (thread_.joinable()) return true;
  listener_ = sys::socketOpen(sys::SocketKind::Stream);
  if (listener_ == sys::kInvalidSocket) return false;
  sys::socketSetReuseAddress(listener_, true);
  sys::SocketAddress address{sys::loopbackAddress(), options_.port};
  if (sys::socketBind(listener_, address) != 0 || sys::socketListen(listener_, 16) != 0 ||
      sys::socketGetSockName(listener_, &address) != 0) {
    sys::socketClose(listener_);
    listener_ = sys::kInvalidSocket;
    return false;
  }
  port_ = address.port;
  sys::socketSetNonBlocking(listener_, true);
  // Holds start() back until loop_ is set, because stop() dereferences it.
  std::promise<void> ready;
  thread_ = std::thread([this, &ready] {
    loop_ = std::make_unique<Loop>(this, sys::MessageLoop::current());
    sys::selectSocketEvents(listener_, loop_.get(), kMessageAccept, sys::FD_ACCEPT);
    ready.set_value();
    loop_->loop->run();
    loop_->closeAll();
    loop_.reset();
  });
  ready.get_future().wait();
  return true;
}

void RelaySink::stop() {
  if (!thread_.joinable()) return;
  loop_->loop->postQuit();
  thread_.join();
  sys::socketClose(listener_);
  listener_ = sys::kInvalidSocket;
}

std::string RelaySink::endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> RelaySink::batches() const {
  std::lock_guard guard(mutex_);
  return batches_;
}

int RelaySink::connectionsAccepted() const {
  std::lock_guard guard(mutex_);
  return accepted_;
}

int RelaySink::connectionsOpen() const {
  std::lock_guard guard(mutex_);
  return open_;
}

bool RelaySink::waitForBatches(size_t n, std::chrono::milliseconds bound) const {
  std::unique_lock guard(mutex_);
  return changed_.wait_for(guard, bound, [&] { return batches_.size() >= n; });
}

// Also true at once when no connection was ever accepted, so wait for a batch first if one is
// expected.
bool RelaySink::waitForNoConnections(std::chrono::milliseconds bound) const {
  std::unique_lock guard(mutex_);
  return changed_.wait_for(guard, bound, [&] { return open_ == 0; });
}
