// A local download engine played by a test: a server on 127.0.0.1 that speaks
// the local engine protocol from the engine's side (nwEngineProtocol), records
// every command it receives, in order and with its fields, and answers as the
// test tells it. Free of gtest, so that a small main() can run it as an engine
// process too.
//
// One connection at a time: a new client replaces the current one, which is
// closed. A frame the engine cannot read closes the connection (as the layer
// does on its side). The server runs on a thread of its own, polling its
// non-blocking sockets; every operation may be called from any thread. Messages
// are queued and go out in order on the connection that is current when the
// server thread next runs; with no connection they are dropped.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ndx/nodrixqos/layers/nwEngineProtocol.h"
#include "sys/Socket.h"

namespace testsupport {

class ScriptedEngine {
 public:
  // One command as received, with the number of the connection it came on (1
  // for the first accepted connection).
  struct Received {
    int connection = 0;
    nwEngineCommand command;
  };

  // Listens on a free port of 127.0.0.1.
  ScriptedEngine() : ScriptedEngine(0) {}
  // Listens on the given port (0: a free one).
  explicit ScriptedEngine(uint16_t port);
  // Listens on a free port with sockets of the given user, as another user's
  // process would (the caller must be allowed to act as that user).
  static std::unique_ptr<ScriptedEngine> ofUser(uint32_t uid);
  ~ScriptedEngine();
  ScriptedEngine(const ScriptedEngine&) = delete;
  ScriptedEngine& operator=(const ScriptedEngine&) = delete;

  uint16_t port() const { return port_; }
  bool listening() const;

  // --- What happened ---

  std::vector<Received> commands() const;
  // The command numbers received so far, in order.
  std::vector<uint32_t> commandNumbers() const;
  // Connections accepted so far, and whether one is open now.
  int connections() const;
  bool connected() const;
  // Waits until done() holds (checked under the engine's lock with the commands
  // so far); false after the bound.
  bool waitFor(const std::function<bool(const std::vector<Received>&)>& done,
               std::chrono::milliseconds bound = std::chrono::seconds(20)) const;
  // Waits until n connections were accepted in all.
  bool waitForConnections(int n, std::chrono::milliseconds bound = std::chrono::seconds(20)) const;
  // Waits until the client closed the connection it had open.
  bool waitForClientClose(std::chrono::milliseconds bound = std::chrono::seconds(20)) const;

  // --- How it answers ---

  // When set, a whole list (14), or a list in pieces once its end (21) arrives,
  // is answered with "job accepted": engineJobId = base + jobId, the file count
  // and the sum of the known sizes.
  void setAutoAccept(bool on, uint32_t engineJobIdBase = 100);
  // While refusing, nobody listens on the port: connects are refused. Listening
  // again takes the same port.
  void refuseConnections(bool refuse);
  // Closes the current connection (the client sees the close).
  void closeConnection();
  // Frames that go out on every connection as soon as it is accepted, before
  // anything is read from it.
  void greetWith(std::vector<std::string> frames);

  // --- Messages, queued for the current connection ---

  void send(const std::string& frame);
  void acceptJob(uint32_t jobId, uint32_t engineJobId, uint32_t fileCount, int64_t totalSize);
  // Progress of a job; with fileSize >= 0, one progress item for the current file.
  void progress(const nwEngineProgress& header, int64_t fileSize = -1, int64_t fileDone = 0, uint32_t fileSpeed = 0);
  void fileDone(uint32_t jobId, uint32_t engineJobId, const std::string& path, const std::string& text);
  void fileDoneDetail(uint32_t jobId, uint32_t engineJobId, const std::string& path, const std::string& detail,
                      const std::string& text);
  void jobFinished(uint32_t jobId, uint32_t engineJobId, uint32_t filesDone, uint32_t result);
  void notice(uint32_t jobId, uint32_t engineJobId, uint8_t code, const std::string& text);
  void networkLost();
  void networkBack();
  void jobFailed(uint32_t jobId, const std::string& reason);
  void resumeQuestion(uint32_t jobId);
  void state(uint32_t value);
  // The state followed by what each job moved, as the engine answers a state
  // request.
  void state(uint32_t value, const std::vector<nwEngineJobTransfer>& transfers);

 private:
  void run();
  bool openListener();
  void closeListener();
  void dropClient();
  // Server thread, under mutex_: reads what arrived and answers it.
  void readClient();
  void answer(const nwEngineCommand& c);
  void flush();

  ScriptedEngine(uint16_t port, std::optional<uint32_t> user);

  uint16_t port_ = 0;
  // The user whose sockets the engine opens and accepts; none: the process's.
  std::optional<uint32_t> user_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  sys::SocketHandle listener_ = sys::kInvalidSocket;
  sys::SocketHandle client_ = sys::kInvalidSocket;
  bool refuse_ = false;
  bool closeRequested_ = false;
  bool clientClosed_ = false;
  int connections_ = 0;
  std::string inbox_;
  std::deque<std::string> outbox_;
  std::string pending_;  // the part of a frame the socket did not take yet
  std::vector<Received> received_;
  bool autoAccept_ = false;
  std::vector<std::string> greeting_;
  uint32_t engineJobIdBase_ = 100;
  // Lists in pieces: header and sizes, by jobId, until their end arrives.
  std::map<uint32_t, std::pair<nwEngineListHeader, int64_t>> openLists_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace testsupport
