// The engine program driven from the library's side, for tests and benchmarks:
// the program started on a free port, and a client that writes command frames
// by hand (so that hostile ones can be sent too) and reads message frames.
// Needs QDX_ENGINE_PATH, the program's path. Benchmarks use it too.
#pragma once

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/file_storage.hpp>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ndx/nodrixqos/layers/nwEngineBody.h"
#include "tests/support/Frames.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/TempDir.h"

namespace enginetest {

using namespace std::chrono_literals;

inline uint16_t freePort() { return testsupport::closedLoopbackPort().port; }

inline bool portAnswers(uint16_t port) {
  sys::SocketHandle s = sys::socketOpen(sys::SocketKind::Stream);
  const bool up = sys::socketConnect(s, {sys::loopbackAddress(), port}) == 0;
  sys::socketClose(s);
  return up;
}

// The engine program, started in the background on its own port and folder.
class EngineProcess {
 public:
  // program: another build of the engine (a benchmark's engine before a change).
  explicit EngineProcess(std::string program = QDX_ENGINE_PATH) : program_(std::move(program)), port_(freePort()) {}
  ~EngineProcess() { stop(); }

  uint16_t port() const { return port_; }
  std::string folder() const { return dir_.file("engine"); }

  // Runs the program; with wait, until it answers on its port. The exit code
  // lands in a file that exitCode() reads.
  // environment: NAME=VALUE words put before the program.
  bool start(const std::string& extra = "", bool wait = true, const std::string& environment = "") {
    std::filesystem::create_directories(folder());
    std::filesystem::remove(dir_.file("exit"));
    // An engine whose test sets nothing shares with nobody: engines of tests
    // running side by side on the same bytes would otherwise find each other
    // through local discovery and take pieces from one another.
    if (!std::filesystem::exists(folder() + "/qdx-engine.conf")) {
      testsupport::writeAll(folder() + "/qdx-engine.conf", "peer-sharing=off\n");
    }
    // Peers on loopback unless the test says where: no test traffic leaves the machine.
    const std::string peers = extra.find("--peer-interface") == std::string::npos ? " --peer-interface 127.0.0.1 " : " ";
    const std::string command = "(" + environment + " " + program_ + " --port " + std::to_string(port_) +
                                " --folder '" + folder() + "'" + peers + extra + " >/dev/null 2>&1; echo $? > '" +
                                dir_.file("exit") + "') >/dev/null 2>&1 & echo $! > '" + dir_.file("pid") + "'";
    if (std::system(command.c_str()) != 0) return false;
    started_ = true;
    if (!wait) return true;
    for (int i = 0; i < 400; ++i) {
      if (portAnswers(port_)) return true;
      std::this_thread::sleep_for(25ms);
    }
    return false;
  }

  // The program's exit code once it has ended, else -1 (waits up to bound).
  int exitCode(std::chrono::milliseconds bound = 30s) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      const std::string text = testsupport::readAll(dir_.file("exit"));
      if (!text.empty() && text.back() == '\n') return std::atoi(text.c_str());
      if (std::chrono::steady_clock::now() >= deadline) return -1;
      std::this_thread::sleep_for(25ms);
    }
  }

  // Ends the program with the signal (TERM, KILL) and waits for its end.
  void stop(const char* signal = "TERM") {
    if (!started_) return;
    started_ = false;
    std::system(("pkill -" + std::string(signal) + " -P $(cat '" + dir_.file("pid") + "') 2>/dev/null").c_str());
    exitCode();
  }

 private:
  testsupport::TempDir dir_;
  std::string program_;
  uint16_t port_;
  bool started_ = false;
};

// One message from the engine, read through the protocol's field lists.
struct Message {
  uint16_t channel = 0;
  uint16_t command = 0;
  std::string body;

  // The body as the record R; its texts live as long as the message (or a
  // copy of it). A body too short for R gives R's defaults.
  template <class R>
  R read() const {
    R r{};
    if (!storage_) storage_ = std::make_shared<nwengine::Storage>();
    if (!nwengine::ReadBody(reinterpret_cast<const uint8_t*>(body.data()), static_cast<uint32_t>(body.size()), &r,
                            *storage_)) {
      return R{};
    }
    return r;
  }
  nwEngineJobAccepted accepted() const { return read<nwEngineJobAccepted>(); }
  nwEngineProgress progress() const { return read<nwEngineProgress>(); }
  nwEngineJobFinished finished() const { return read<nwEngineJobFinished>(); }
  nwEngineFileDone fileDone() const { return read<nwEngineFileDone>(); }
  nwEngineNotice notice() const { return read<nwEngineNotice>(); }
  nwEngineJobFailed failed() const { return read<nwEngineJobFailed>(); }
  nwEngineResumeQuestion resumeQuestion() const { return read<nwEngineResumeQuestion>(); }
  nwEngineState state() const { return read<nwEngineState>(); }

 private:
  mutable std::shared_ptr<nwengine::Storage> storage_;
};

// Message numbers of the protocol.
enum : uint16_t {
  kAccepted = nwengine::kMessageJobAccepted,
  kProgress = nwengine::kMessageProgress,
  kFinished = nwengine::kMessageJobFinished,
  kFileDone = nwengine::kMessageFileDone,
  kNotice = nwengine::kMessageNotice,
  kFailed = nwengine::kMessageJobFailed,
  kResumeQuestion = nwengine::kMessageResumeQuestion,
  kState = nwengine::kMessageState,
};

struct ListedFile {
  std::string folder;
  std::string name;
  std::string url;
  int64_t size = -1;
};

// The whole list (command 14) of these files.
inline std::string fileListFrame(uint32_t jobId, const std::string& key, const std::vector<ListedFile>& files) {
  nwEngineFileList list;
  list.header.jobId = jobId;
  list.header.fileCount = static_cast<uint32_t>(files.size());
  nwEngineCopyText(list.header.key, key);
  std::vector<nwEngineListItem> items(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    items[i].size = files[i].size;
    nwEngineCopyText(items[i].folder, files[i].folder);
    nwEngineCopyText(items[i].name, files[i].name);
    items[i].url = files[i].url.c_str();
  }
  list.items = items.empty() ? nullptr : items.data();
  return nwengine::Frame(nwengine::kCommandFileList, list);
}

// The list in pieces (commands 19, 20 for each file, 21), as the library sends
// a list too long for one frame.
inline std::string fileListPiecesFrames(uint32_t jobId, const std::string& key, const std::vector<ListedFile>& files) {
  nwEngineListHeader header;
  header.jobId = jobId;
  header.fileCount = static_cast<uint32_t>(files.size());
  nwEngineCopyText(header.key, key);
  std::string bytes = nwengine::Frame(nwengine::kCommandFileListBegin, header);
  for (size_t i = 0; i < files.size(); ++i) {
    nwEngineFileEntry entry;
    entry.jobId = jobId;
    entry.index = static_cast<uint32_t>(i);
    entry.size = files[i].size;
    nwEngineCopyText(entry.folder, files[i].folder);
    nwEngineCopyText(entry.name, files[i].name);
    entry.url = files[i].url.c_str();
    bytes += nwengine::Frame(nwengine::kCommandFileEntry, entry);
  }
  return bytes + nwengine::Frame(nwengine::kCommandFileListEnd, nwEngineJobRef{jobId});
}

// The library's side of one connection: frames from the protocol's records,
// or any bytes a test writes.
class EngineClient {
 public:
  bool connect(uint16_t port) {
    sys::SocketHandle s = sys::socketOpen(sys::SocketKind::Stream);
    if (sys::socketConnect(s, {sys::loopbackAddress(), port}) != 0) {
      sys::socketClose(s);
      return false;
    }
    peer_ = testsupport::PeerSocket(s);
    return true;
  }

  bool send(const std::string& bytes) { return peer_.sendAll(bytes); }

  bool speedMode(uint8_t mode) { return send(nwengine::Frame(nwengine::kCommandSpeedMode, nwEngineSpeedMode{mode})); }
  bool fileList(uint32_t jobId, const std::string& key, const std::vector<ListedFile>& files) {
    return send(fileListFrame(jobId, key, files));
  }
  bool fileListInPieces(uint32_t jobId, const std::string& key, const std::vector<ListedFile>& files) {
    return send(fileListPiecesFrames(jobId, key, files));
  }
  bool resumeAnswer(uint32_t engineJobId, uint32_t jobId, bool resume) {
    return send(nwengine::Frame(nwengine::kCommandResumeAnswer,
                                nwEngineResumeAnswer{engineJobId, jobId, static_cast<uint8_t>(resume ? 1 : 0), 0}));
  }
  bool stopJob(uint32_t jobId, uint32_t engineJobId) {
    return send(nwengine::Frame(nwengine::kCommandStopJob, nwEngineStopJob{jobId, engineJobId}));
  }
  bool stateRequest() { return send(nwengine::Frame(nwengine::kCommandStateRequest, nwEngineStateRequest{})); }

  // The next message, or none (command 0xFFFF) when the bound passes or the
  // engine closes the connection.
  Message next(std::chrono::milliseconds bound = 60s) {
    Message m;
    m.command = 0xFFFF;
    const std::string bytes = peer_.receive(nwFrameHeader::kSize, bound);
    if (bytes.size() < nwFrameHeader::kSize) return m;
    const nwFrameHeader header = nwFrameHeader::Read(bytes.data());
    m.channel = header.channel;
    m.body = peer_.receive(header.bodyLength, bound);
    if (m.body.size() == header.bodyLength) m.command = header.command;
    return m;
  }

  // Messages until one of the command (returned), recording the others.
  Message waitFor(uint16_t command, std::chrono::milliseconds bound = 120s) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        Message none;
        none.command = 0xFFFF;
        return none;
      }
      Message m = next(left);
      if (m.command == 0xFFFF || m.command == command) return m;
      seen.push_back(m);
    }
  }

  bool closedByEngine(std::chrono::milliseconds bound = 10s) { return peer_.waitClosed(bound); }

  std::vector<Message> seen;

 private:
  testsupport::PeerSocket peer_;
};

// v1 metainfo of one file (the file's URL as web seed), as the publisher writes it.
inline std::string makeMetainfo(const std::string& path, const std::string& url, int pieceSize = 1 << 18) {
  const std::filesystem::path full(path);
  lt::file_storage fs;
  fs.add_file(full.filename().string(), static_cast<int64_t>(std::filesystem::file_size(full)));
  lt::create_torrent ct(fs, pieceSize, lt::create_torrent::v1_only);
  ct.add_url_seed(url);
  lt::set_piece_hashes(ct, full.parent_path().string());
  std::vector<char> out;
  lt::bencode(std::back_inserter(out), ct.generate());
  return std::string(out.begin(), out.end());
}

}  // namespace enginetest
