/*
 * Serves one TCP client at a time from a background loop that accepts, reads, answers and writes
 * in short passes. Received bytes gather in inbox_, are cut into commands, may be answered at once
 * and end up in received_; outgoing frames wait in outbox_ and pass through pending_ to the
 * socket. Calls from the test mostly queue frames or set flags under mutex_, and the loop acts on
 * them in its next pass. The wait methods sleep on changed_, which the loop signals when it
 * records a command or a connection or drops a client.
 */
#include "tests/support/ScriptedEngine.h"

#include <sys/fsuid.h>

#include <utility>

#include "ndx/nodrixqos/layers/nwEngineBody.h"

namespace testsupport {

namespace L = nwengine;

ScriptedEngine::ScriptedEngine(uint16_t port) : ScriptedEngine(port, std::nullopt) {}

// The listener opens before the thread starts, so port() already gives the bound port when the
// constructor returns. If opening fails here, run() tries again on each pass.
ScriptedEngine::ScriptedEngine(uint16_t port, std::optional<uint32_t> user) : port_(port), user_(user) {
  {
    std::lock_guard guard(mutex_);
    // Only this thread acts as the user, and only while the listener opens.
    const int before = user_ ? setfsuid(*user_) : -1;
    openListener();
    // setfsuid() returns the id that was in force before, so this gives the calling thread its own
    // id back.
    if (user_) setfsuid(static_cast<uid_t>(before));
  }
  thread_ = std::thread([this] {
    // A socket accepted on this thread belongs to the user it acts as.
    if (user_) setfsuid(*user_);
    run();
  });
}

std::unique_ptr<ScriptedEngine> ScriptedEngine::ofUser(uint32_t uid) {
  return std::unique_ptr<ScriptedEngine>(new ScriptedEngine(0, uid));
}

// The join must come before the lock: the loop takes mutex_ on each pass and could never finish
// while this thread held it.
ScriptedEngine::~ScriptedEngine() {
  stop_ = true;
  thread_.join();
  std::lock_guard guard(mutex_);
  dropClient();
  closeListener();
}

bool ScriptedEngine::openListener() {
  const sys::SocketHandle s = sys::socketOpen(sys::SocketKind::Stream);
  if (s == sys::kInvalidSocket) return false;
  sys::socketSetReuseAddress(s, true);
  // With port_ 0 the system picks a port, and the name read back is stored below. A later
  // reopening then binds that same port instead of a new one.
  sys::SocketAddress at{sys::loopbackAddress(), port_};
  if (sys::socketBind(s, at) != 0 || sys::socketListen(s, 16) != 0 || sys::socketGetSockName(s, &at) != 0) {
    sys::socketClose(s);
    return false;
  }
  // run() accepts while holding mutex_, so a blocking accept would lock out every other caller
  // until a client came.
  sys::socketSetNonBlocking(s, true);
  port_ = at.port;
  listener_ = s;
  return true;
}

void ScriptedEngine::closeListener() {
  if (listener_ == sys::kInvalidSocket) return;
  sys::socketClose(listener_);
  listener_ = sys::kInvalidSocket;
}

// Clears what belongs to this connection, so that half a frame read or sent never runs into the
// next client's stream. received_ and connections_ stay, as they cover the engine's whole life.
void ScriptedEngine::dropClient() {
  if (client_ == sys::kInvalidSocket) return;
  sys::socketClose(client_);
  client_ = sys::kInvalidSocket;
  inbox_.clear();
  pending_.clear();
  outbox_.clear();
  openLists_.clear();
  changed_.notify_all();
}

void ScriptedEngine::run() {
  while (!stop_) {
    {
      std::lock_guard guard(mutex_);
      if (refuse_) closeListener();
      if (!refuse_ && listener_ == sys::kInvalidSocket) openListener();
      if (listener_ != sys::kInvalidSocket) {
        const sys::SocketHandle s = sys::socketAccept(listener_, nullptr);
        if (s != sys::kInvalidSocket) {
          dropClient();
          sys::socketSetNonBlocking(s, true);
          client_ = s;
          // From here on waitForClientClose() is about the new connection, not an earlier one.
          clientClosed_ = false;
          ++connections_;
          outbox_.insert(outbox_.end(), greeting_.begin(), greeting_.end());
          changed_.notify_all();
        }
      }
      // The flag is cleared even without a client, so a request does not linger and close some
      // later connection.
      if (closeRequested_) {
        dropClient();
        closeRequested_ = false;
      }
      if (client_ != sys::kInvalidSocket) readClient();
      if (client_ != sys::kInvalidSocket) flush();
    }
    // Sleeps outside the lock, which gives the other threads their chance to take mutex_.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void ScriptedEngine::readClient() {
  char buffer[65536];
  for (;;) {
    const int n = sys::socketRecv(client_, buffer, sizeof buffer);
    if (n > 0) {
      inbox_.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n == 0 || sys::lastSocketError() != sys::kWsaWouldBlock) {
      dropClient();
      // dropClient() has already notified, but the waiters cannot check their condition until
      // mutex_ is released, so they do see this flag.
      clientClosed_ = true;
      return;
    }
    break;
  }
  size_t at = 0;
  while (at < inbox_.size()) {
    nwEngineCommand command;
    size_t used = 0;
    const nwEngineRead r = nwEngineProtocol::ReadCommand(reinterpret_cast<const uint8_t*>(inbox_.data()) + at,
                                                         inbox_.size() - at, &command, &used);
    // The start of a frame stays in inbox_ and is parsed again once more bytes have come.
    if (r == nwEngineRead::kIncomplete) break;
    // clientClosed_ stays false here, because it was the engine that ended the connection.
    // dropClient() has emptied inbox_, so nothing is left to erase.
    if (r == nwEngineRead::kMalformed) {
      dropClient();
      return;
    }
    at += used;
    // Must come before the push below, which moves the command's contents away.
    answer(command);
    received_.push_back({connections_, std::move(command)});
    changed_.notify_all();
  }
  inbox_.erase(0, at);
}

// With base 100, job 7 is accepted as engine job 107. While automatic answers are off, lists in
// pieces are not tracked either, so a list begun in that time gets no answer even if its end
// arrives after switching on.
void ScriptedEngine::answer(const nwEngineCommand& c) {
  if (!autoAccept_) return;
  const auto accept = [&](const nwEngineListHeader& h, int64_t total) {
    nwEngineJobAccepted m;
    m.jobId = h.jobId;
    m.engineJobId = engineJobIdBase_ + h.jobId;
    m.fileCount = h.fileCount;
    m.totalSize = total;
    outbox_.push_back(nwEngineProtocol::JobAccepted(m));
  };
  if (c.command == L::kCommandFileList) {
    int64_t total = 0;
    // A negative size counts as zero: sizes 500, -1 and 300 add up to 800.
    for (const nwEngineListItem& item : c.items) total += item.size > 0 ? item.size : 0;
    accept(c.listHeader, total);
  } else if (c.command == L::kCommandFileListBegin) {
    openLists_[c.listHeader.jobId] = {c.listHeader, 0};
  } else if (c.command == L::kCommandFileEntry) {
    auto it = openLists_.find(c.fileEntry.jobId);
    if (it != openLists_.end() && c.fileEntry.size > 0) it->second.second += c.fileEntry.size;
  } else if (c.command == L::kCommandFileListEnd) {
    auto it = openLists_.find(c.jobRef.jobId);
    if (it == openLists_.end()) return;
    accept(it->second.first, it->second.second);
    openLists_.erase(it);
  }
}

// Sends until the socket takes no more. If it takes 600 bytes of a 1000-byte frame, the other 400
// stay at the front of pending_ and go out before the next frame is started.
void ScriptedEngine::flush() {
  for (;;) {
    if (pending_.empty()) {
      if (outbox_.empty()) return;
      pending_ = std::move(outbox_.front());
      outbox_.pop_front();
    }
    const int n = sys::socketSend(client_, pending_.data(), static_cast<int>(pending_.size()));
    if (n > 0) {
      pending_.erase(0, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && sys::lastSocketError() != sys::kWsaWouldBlock) {
      dropClient();
      clientClosed_ = true;
    }
    return;
  }
}

bool ScriptedEngine::listening() const {
  std::lock_guard guard(mutex_);
  return listener_ != sys::kInvalidSocket;
}

std::vector<ScriptedEngine::Received> ScriptedEngine::commands() const {
  std::lock_guard guard(mutex_);
  return received_;
}

std::vector<uint32_t> ScriptedEngine::commandNumbers() const {
  std::lock_guard guard(mutex_);
  std::vector<uint32_t> out;
  for (const Received& r : received_) out.push_back(r.command.command);
  return out;
}

int ScriptedEngine::connections() const {
  std::lock_guard guard(mutex_);
  return connections_;
}

bool ScriptedEngine::connected() const {
  std::lock_guard guard(mutex_);
  return client_ != sys::kInvalidSocket;
}

// The predicate runs with mutex_ held and must not call this object's locking methods, such as
// commands(), as the mutex is not recursive.
bool ScriptedEngine::waitFor(const std::function<bool(const std::vector<Received>&)>& done,
                             std::chrono::milliseconds bound) const {
  std::unique_lock guard(mutex_);
  return changed_.wait_for(guard, bound, [&] { return done(received_); });
}

bool ScriptedEngine::waitForConnections(int n, std::chrono::milliseconds bound) const {
  std::unique_lock guard(mutex_);
  return changed_.wait_for(guard, bound, [&] { return connections_ >= n; });
}

// A close by closeConnection(), by a replacing client or after a malformed frame does not count.
// The flag holds until the next accept, so a close that already happened returns at once.
bool ScriptedEngine::waitForClientClose(std::chrono::milliseconds bound) const {
  std::unique_lock guard(mutex_);
  return changed_.wait_for(guard, bound, [&] { return clientClosed_; });
}

void ScriptedEngine::setAutoAccept(bool on, uint32_t engineJobIdBase) {
  std::lock_guard guard(mutex_);
  autoAccept_ = on;
  engineJobIdBase_ = engineJobIdBase;
}

// An open client connection is kept. Listening again is left to the loop's next pass, so
// listening() may still be false just after refuse is turned off.
void ScriptedEngine::refuseConnections(bool refuse) {
  std::unique_lock guard(mutex_);
  refuse_ = refuse;
  // Refusing takes effect before the call returns, so that no connect of the
  // client slips in after it.
  if (refuse_) closeListener();
}

// Only asks for the close. The loop drops the client before it flushes, so frames still queued at
// that point are lost.
void ScriptedEngine::closeConnection() {
  std::lock_guard guard(mutex_);
  closeRequested_ = true;
}

void ScriptedEngine::greetWith(std::vector<std::string> frames) {
  std::lock_guard guard(mutex_);
  greeting_ = std::move(frames);
}

void ScriptedEngine::send(const std::string& frame) {
  std::lock_guard guard(mutex_);
  if (client_ != sys::kInvalidSocket) outbox_.push_back(frame);
}

void ScriptedEngine::acceptJob(uint32_t jobId, uint32_t engineJobId, uint32_t fileCount, int64_t totalSize) {
  send(nwEngineProtocol::JobAccepted(jobId, engineJobId, fileCount, totalSize));
}

// The header's own entryCount and items are overwritten. items points at a local variable, which
// is enough because the frame is built before this method returns.
void ScriptedEngine::progress(const nwEngineProgress& header, int64_t fileSize, int64_t fileDone, uint32_t fileSpeed) {
  nwEngineProgress m = header;
  nwEngineProgressItem item;
  item.fileSize = fileSize;
  item.fileDone = fileDone;
  item.speedSample = fileSpeed;
  item.text = "";
  m.entryCount = fileSize >= 0 ? 1 : 0;
  m.items = fileSize >= 0 ? &item : nullptr;
  send(nwEngineProtocol::Progress(m));
}

void ScriptedEngine::fileDone(uint32_t jobId, uint32_t engineJobId, const std::string& path, const std::string& text) {
  send(nwEngineProtocol::FileDone(jobId, engineJobId, path, text));
}

void ScriptedEngine::fileDoneDetail(uint32_t jobId, uint32_t engineJobId, const std::string& path,
                                    const std::string& detail, const std::string& text) {
  send(nwEngineProtocol::FileDoneDetail(jobId, engineJobId, path, detail, text));
}

void ScriptedEngine::jobFinished(uint32_t jobId, uint32_t engineJobId, uint32_t filesDone, uint32_t result) {
  send(nwEngineProtocol::JobFinished(jobId, engineJobId, filesDone, result));
}

void ScriptedEngine::notice(uint32_t jobId, uint32_t engineJobId, uint8_t code, const std::string& text) {
  send(nwEngineProtocol::Notice(jobId, engineJobId, code, text));
}

void ScriptedEngine::networkLost() { send(nwEngineProtocol::NetworkLost(nwEngineNetworkNotice())); }

void ScriptedEngine::networkBack() { send(nwEngineProtocol::NetworkBack(nwEngineNetworkNotice())); }

void ScriptedEngine::jobFailed(uint32_t jobId, const std::string& reason) {
  send(nwEngineProtocol::JobFailed(jobId, reason));
}

void ScriptedEngine::resumeQuestion(uint32_t jobId) { send(nwEngineProtocol::ResumeQuestion(jobId)); }

void ScriptedEngine::state(uint32_t value) { send(nwEngineProtocol::State(value)); }

// The message borrows the vector's storage, so the frame has to be built while transfers is still
// alive, as it is here.
void ScriptedEngine::state(uint32_t value, const std::vector<nwEngineJobTransfer>& transfers) {
  nwEngineState m;
  m.state = value;
  m.jobCount = static_cast<uint32_t>(transfers.size());
  m.jobs = transfers.data();
  send(nwEngineProtocol::State(m));
}

}  // namespace testsupport
