/*
 * Owns the listening socket and the client connections, all driven by messages of one loop. Listen
 * binds the port, and Serve then starts accepting and the one-second idle timer. A connection
 * feeds received bytes to its command reader, which calls the core; the core's reports come back
 * through SendFrame into an outgoing buffer. A closing connection detaches from the core at once
 * but is destroyed later, through a message posted to the server. The core has to outlive the
 * server's connections, since their destructors call it.
 */
#include "localengine/EngineServer.h"

#include <string>

#include "localengine/EngineProtocolSide.h"
#include "sys/SocketOwner.h"

namespace localengine {
namespace {

constexpr uint32_t kMessageListener = sys::kWmUser + 10;
constexpr uint32_t kMessageSocket = sys::kWmUser + 11;
constexpr uint32_t kMessageClosed = sys::kWmUser + 12;

}  // namespace

// One client connection: the reporter of the jobs it handed over.
class EngineConnection : public sys::MessageTarget, public FrameReporter {
 public:
  EngineConnection(EngineServer& server, EngineCore& core, sys::SocketHandle socket)
      : server_(server), core_(core), socket_(socket), reader_(core, this) {
    sys::socketSetNonBlocking(socket_, true);
    sys::selectSocketEvents(socket_, this, kMessageSocket, sys::FD_READ | sys::FD_WRITE | sys::FD_CLOSE);
    core_.Attach(this);
  }
  // Also runs without an earlier Close, when the server goes down with clients still connected, so
  // it detaches from the core itself.
  ~EngineConnection() override {
    core_.Detach(this);
    sys::selectSocketEvents(socket_, this, 0, 0);
    sys::socketClose(socket_);
  }

  intptr_t procedure(uint32_t message, uintptr_t, intptr_t lParam) override {
    // After Close the object and its socket live on until the server handles the posted message;
    // events arriving in between are ignored.
    if (message != kMessageSocket || closed_) return 0;
    const uint32_t event = sys::selectEvent(lParam);
    if (event == sys::FD_READ) Receive();
    if (event == sys::FD_WRITE) Flush();
    if (event == sys::FD_CLOSE) Close();
    return 0;
  }

 private:
  void Receive() {
    uint8_t buffer[65536];
    const int got = sys::socketRecv(socket_, buffer, sizeof buffer);
    if (got == 0) {
      Close();
      return;
    }
    if (got < 0) {
      if (sys::lastSocketError() != sys::kWsaWouldBlock) Close();
      return;
    }
    if (!reader_.Feed(buffer, static_cast<size_t>(got))) Close();
  }

  void SendFrame(const std::string& frame) override {
    if (closed_) return;
    // New frames queue behind unsent bytes, which keeps frames whole and in order. If 60 of 100
    // bytes go out, the other 40 precede the next frame.
    outbound_ += frame;
    Flush();
  }

  void Flush() {
    while (!closed_ && !outbound_.empty()) {
      const int sent = sys::socketSend(socket_, outbound_.data(), static_cast<int>(outbound_.size()));
      if (sent < 0) {
        // Would-block: FD_WRITE brings the rest out.
        if (sys::lastSocketError() != sys::kWsaWouldBlock) Close();
        return;
      }
      outbound_.erase(0, static_cast<size_t>(sent));
    }
  }

  // Can be reached from several depths of one call, such as a failed send while a received command
  // is running, so only the first call acts.
  void Close() {
    if (closed_) return;
    closed_ = true;
    core_.Detach(this);
    server_.Closed(this);
  }

  EngineServer& server_;
  EngineCore& core_;
  sys::SocketHandle socket_;
  CommandReader reader_;
  std::string outbound_;
  bool closed_ = false;
};

EngineServer::EngineServer(int idleSeconds) : idleSeconds_(idleSeconds) {}

EngineServer::~EngineServer() {
  if (timer_) loop().killTimer(timer_);
  // Connections go while the core pointer is still usable, because each destructor detaches from
  // it.
  connections_.clear();
  if (listener_ != sys::kInvalidSocket) {
    sys::selectSocketEvents(listener_, this, 0, 0);
    sys::socketClose(listener_);
  }
}

bool EngineServer::Listen(uint32_t address, uint16_t port) {
  listener_ = sys::socketOpen(sys::SocketKind::Stream);
  if (listener_ == sys::kInvalidSocket) return false;
  sys::socketSetReuseAddress(listener_, true);
  sys::SocketAddress at{address, port};
  if (sys::socketBind(listener_, at) != 0 || sys::socketListen(listener_, 16) != 0) {
    sys::socketClose(listener_);
    listener_ = sys::kInvalidSocket;
    return false;
  }
  // Reads the bound address back, so that a request for port 0 leaves the port the system picked
  // in port_.
  sys::socketGetSockName(listener_, &at);
  port_ = at.port;
  return true;
}

// Needs a Listen that succeeded, and the core set before the first accept or tick uses it.
void EngineServer::Serve(EngineCore* core) {
  core_ = core;
  sys::socketSetNonBlocking(listener_, true);
  sys::selectSocketEvents(listener_, this, kMessageListener, sys::FD_ACCEPT);
  timer_ = loop().setTimer(1000, [this] { Tick(); });
}

void EngineServer::Accept() {
  // Takes every waiting connection on one event; the non-blocking mode set in Serve makes the
  // accept after the last one return instead of waiting.
  for (;;) {
    sys::SocketAddress peer;
    const sys::SocketHandle s = sys::socketAccept(listener_, &peer);
    if (s == sys::kInvalidSocket) return;
    // Another user's process never gets a byte of this engine's protocol.
    if (!sys::loopbackPeerIsOwnUser(s)) {
      sys::socketClose(s);
      continue;
    }
    auto connection = std::make_unique<EngineConnection>(*this, *core_, s);
    EngineConnection* key = connection.get();
    connections_[key] = std::move(connection);
  }
}

void EngineServer::Closed(EngineConnection* connection) {
  // Erasing here would delete an object whose own methods are still on the call stack.
  post(kMessageClosed, reinterpret_cast<uintptr_t>(connection), 0);
}

intptr_t EngineServer::procedure(uint32_t message, uintptr_t wParam, intptr_t) {
  if (message == kMessageListener) Accept();
  if (message == kMessageClosed) connections_.erase(reinterpret_cast<EngineConnection*>(wParam));
  return 0;
}

// Runs once a second, so idleFor_ counts seconds in a row. With idleSeconds_ at 30 the thirtieth
// idle tick quits, and one tick with a client or a busy core starts the count again.
void EngineServer::Tick() {
  if (!connections_.empty() || core_->Busy() || idleSeconds_ <= 0) {
    idleFor_ = 0;
    return;
  }
  // An engine left alone ends, so that an updated one takes over at the next start.
  if (++idleFor_ >= idleSeconds_) loop().postQuit(0);
}

}  // namespace localengine
