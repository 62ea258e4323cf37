#include "localengine/EngineServer.h"

#include <string>
#include <vector>

#include "ndx/nodrixqos/layers/nwEngineProtocol.h"
#include "sys/SocketOwner.h"

namespace localengine {
namespace {

constexpr uint32_t kMessageListener = sys::kWmUser + 10;
constexpr uint32_t kMessageSocket = sys::kWmUser + 11;
constexpr uint32_t kMessageClosed = sys::kWmUser + 12;
// A list in pieces names at most this many files.
constexpr uint32_t kMaxListFiles = 100000;

template <size_t N>
std::string fieldText(const char (&field)[N]) {
  size_t n = 0;
  while (n < N && field[n]) ++n;
  return std::string(field, n);
}

template <size_t N>
void copyText(char (&field)[N], const std::string& text) {
  const size_t n = std::min(text.size(), N - 1);
  std::copy_n(text.data(), n, field);
  field[n] = '\0';
}

}  // namespace

// One client connection: the reporter of the jobs it handed over.
class EngineConnection : public sys::MessageTarget, public IEngineReporter {
 public:
  EngineConnection(EngineServer& server, EngineCore& core, sys::SocketHandle socket)
      : server_(server), core_(core), socket_(socket) {
    sys::socketSetNonBlocking(socket_, true);
    sys::selectSocketEvents(socket_, this, kMessageSocket, sys::FD_READ | sys::FD_WRITE | sys::FD_CLOSE);
    core_.Attach(this);
  }
  ~EngineConnection() override {
    core_.Detach(this);
    sys::selectSocketEvents(socket_, this, 0, 0);
    sys::socketClose(socket_);
  }

  intptr_t procedure(uint32_t message, uintptr_t, intptr_t lParam) override {
    if (message != kMessageSocket || closed_) return 0;
    const uint32_t event = sys::selectEvent(lParam);
    if (event == sys::FD_READ) Receive();
    if (event == sys::FD_WRITE) Flush();
    if (event == sys::FD_CLOSE) Close();
    return 0;
  }

  // IEngineReporter
  void JobAccepted(uint32_t jobId, uint32_t engineJobId, uint32_t fileCount, int64_t totalSize) override {
    nwEngineJobAccepted m;
    m.jobId = jobId;
    m.engineJobId = engineJobId;
    m.fileCount = fileCount;
    m.totalSize = totalSize;
    Send(nwEngineProtocol::JobAccepted(m));
  }
  void Progress(const ProgressReport& p) override {
    nwEngineProgress m;
    m.jobId = p.jobId;
    m.engineJobId = p.engineJobId;
    m.fileCount = p.fileCount;
    m.filesDone = p.filesDone;
    m.totalBytes = p.totalBytes;
    m.doneBytes = p.doneBytes;
    m.speedSample = p.speed;
    m.elapsedSeconds = p.elapsedSeconds;
    nwEngineProgressItem item;
    item.fileSize = p.fileSize;
    item.fileDone = p.fileDone;
    item.speedSample = p.fileSpeed;
    if (p.hasCurrentFile) {
      m.entryCount = 1;
      m.items = &item;
    }
    Send(nwEngineProtocol::Progress(m));
  }
  void FileDone(uint32_t jobId, uint32_t engineJobId, const std::string& path, const std::string& urlText) override {
    nwEngineFileDone m;
    m.jobId = jobId;
    m.engineJobId = engineJobId;
    copyText(m.path, path);
    m.text = urlText.c_str();
    Send(nwEngineProtocol::FileDone(m));
  }
  void JobFinished(uint32_t jobId, uint32_t engineJobId, uint32_t filesDone, uint32_t result) override {
    nwEngineJobFinished m;
    m.jobId = jobId;
    m.engineJobId = engineJobId;
    m.filesDone = filesDone;
    m.result = result;
    Send(nwEngineProtocol::JobFinished(m));
  }
  void Notice(uint32_t jobId, uint32_t engineJobId, uint8_t code, const std::string& text) override {
    nwEngineNotice m;
    m.jobId = jobId;
    m.engineJobId = engineJobId;
    m.code = code;
    m.text = text.c_str();
    Send(nwEngineProtocol::Notice(m));
  }
  void NetworkLost() override { Send(nwEngineProtocol::NetworkLost(nwEngineNetworkNotice{})); }
  void NetworkBack() override { Send(nwEngineProtocol::NetworkBack(nwEngineNetworkNotice{})); }
  void JobFailed(uint32_t jobId, const std::string& reason) override {
    nwEngineJobFailed m;
    m.jobId = jobId;
    m.reason = reason.c_str();
    Send(nwEngineProtocol::JobFailed(m));
  }
  void ResumeQuestion(uint32_t jobId) override { Send(nwEngineProtocol::ResumeQuestion(jobId)); }
  void State(uint32_t state) override { Send(nwEngineProtocol::State(state)); }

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
    inbound_.insert(inbound_.end(), buffer, buffer + got);
    size_t at = 0;
    while (!closed_) {
      nwEngineCommand command;
      size_t consumed = 0;
      const nwEngineRead read = nwEngineProtocol::ReadCommand(inbound_.data() + at, inbound_.size() - at, &command,
                                                              &consumed);
      if (read == nwEngineRead::kIncomplete) break;
      if (read == nwEngineRead::kMalformed || !Handle(command)) {
        Close();
        return;
      }
      at += consumed;
    }
    inbound_.erase(inbound_.begin(), inbound_.begin() + static_cast<std::ptrdiff_t>(at));
  }

  static FileRequest fileOf(uint8_t option1, uint8_t option2, int64_t size, const char (&folder)[kEnginePathSize],
                            const char (&name)[kEnginePathSize], const char* url) {
    FileRequest f;
    f.option1 = option1;
    f.option2 = option2;
    f.size = size;
    f.folder = fieldText(folder);
    f.name = fieldText(name);
    f.url = url ? url : "";
    return f;
  }

  // False for a command sequence no client sends: the connection closes.
  bool Handle(const nwEngineCommand& c) {
    switch (c.command) {
      case 0:
        speedMode_ = c.speedMode.mode;
        return true;
      case 3:
        core_.StopJob(c.stopJob.jobId, c.stopJob.engineJobId);
        return true;
      case 14: {
        JobRequest job;
        job.jobId = c.listHeader.jobId;
        job.key = fieldText(c.listHeader.key);
        job.speedMode = speedMode_;
        for (const nwEngineListItem& item : c.items) {
          job.files.push_back(fileOf(item.option1, item.option2, item.size, item.folder, item.name, item.url));
        }
        core_.AddJob(job, this);
        return true;
      }
      case 19:
        if (c.listHeader.fileCount > kMaxListFiles) return false;
        pending_ = std::make_unique<JobRequest>();
        pending_->jobId = c.listHeader.jobId;
        pending_->key = fieldText(c.listHeader.key);
        pending_->speedMode = speedMode_;
        pendingCount_ = c.listHeader.fileCount;
        return true;
      case 20: {
        const nwEngineFileEntry& e = c.fileEntry;
        if (!pending_ || e.jobId != pending_->jobId || e.index != pending_->files.size() ||
            pending_->files.size() >= pendingCount_) {
          return false;
        }
        pending_->files.push_back(fileOf(e.option1, e.option2, e.size, e.folder, e.name, e.url));
        return true;
      }
      case 21: {
        if (!pending_ || c.jobRef.jobId != pending_->jobId || pending_->files.size() != pendingCount_) return false;
        std::unique_ptr<JobRequest> job = std::move(pending_);
        core_.AddJob(*job, this);
        return true;
      }
      case 18:
        core_.ResumeAnswer(c.resumeAnswer.engineJobId, c.resumeAnswer.jobId, c.resumeAnswer.resume != 0);
        return true;
      case 22:
        core_.StateRequest(this);
        return true;
      default:
        // The job code, engine string, job flag and use-engine commands ask
        // nothing of this engine.
        return true;
    }
  }

  void Send(const std::string& frame) {
    if (closed_) return;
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

  void Close() {
    if (closed_) return;
    closed_ = true;
    core_.Detach(this);
    server_.Closed(this);
  }

  EngineServer& server_;
  EngineCore& core_;
  sys::SocketHandle socket_;
  std::vector<uint8_t> inbound_;
  std::string outbound_;
  bool closed_ = false;
  uint8_t speedMode_ = 1;
  std::unique_ptr<JobRequest> pending_;
  uint32_t pendingCount_ = 0;
};

EngineServer::EngineServer(int idleSeconds) : idleSeconds_(idleSeconds) {}

EngineServer::~EngineServer() {
  if (timer_) loop().killTimer(timer_);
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
  sys::socketGetSockName(listener_, &at);
  port_ = at.port;
  return true;
}

void EngineServer::Serve(EngineCore* core) {
  core_ = core;
  sys::socketSetNonBlocking(listener_, true);
  sys::selectSocketEvents(listener_, this, kMessageListener, sys::FD_ACCEPT);
  timer_ = loop().setTimer(1000, [this] { Tick(); });
}

void EngineServer::Accept() {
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
  post(kMessageClosed, reinterpret_cast<uintptr_t>(connection), 0);
}

intptr_t EngineServer::procedure(uint32_t message, uintptr_t wParam, intptr_t) {
  if (message == kMessageListener) Accept();
  if (message == kMessageClosed) connections_.erase(reinterpret_cast<EngineConnection*>(wParam));
  return 0;
}

void EngineServer::Tick() {
  if (!connections_.empty() || core_->Busy() || idleSeconds_ <= 0) {
    idleFor_ = 0;
    return;
  }
  // An engine left alone ends, so that an updated one takes over at the next start.
  if (++idleFor_ >= idleSeconds_) loop().postQuit(0);
}

}  // namespace localengine
