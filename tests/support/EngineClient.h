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
#include <string>
#include <thread>
#include <vector>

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
  EngineProcess() : port_(freePort()) {}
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
    const std::string command = "(" + environment + " " + std::string(QDX_ENGINE_PATH) + " --port " + std::to_string(port_) +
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
  uint16_t port_;
  bool started_ = false;
};

// One message from the engine.
struct Message {
  uint16_t channel = 0;
  uint16_t command = 0;
  std::string body;

  uint32_t u32(size_t at) const {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(body.at(at + i));
    return v;
  }
  int64_t i64(size_t at) const {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(body.at(at + i));
    return static_cast<int64_t>(v);
  }
  // A NUL-terminated text at an offset (ends at the body's end).
  std::string text(size_t at, size_t size = std::string::npos) const {
    const std::string field = body.substr(at, size);
    return field.substr(0, field.find('\0'));
  }
};

// Message numbers of the protocol.
enum : uint16_t {
  kAccepted = 4,
  kProgress = 5,
  kFinished = 6,
  kFileDone = 7,
  kNotice = 8,
  kFailed = 11,
  kResumeQuestion = 16,
  kState = 22,
};

struct ListedFile {
  std::string folder;
  std::string name;
  std::string url;
  int64_t size = -1;
};

inline void putU32(std::string& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b += static_cast<char>(v >> (8 * i));
}
inline void putI64(std::string& b, int64_t v) {
  for (int i = 0; i < 8; ++i) b += static_cast<char>(static_cast<uint64_t>(v) >> (8 * i));
}
inline void putField(std::string& b, const std::string& text, size_t size) {
  std::string f = text.substr(0, size - 1);
  f.resize(size, '\0');
  b += f;
}

// The library's side of one connection, frames written by hand.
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

  bool speedMode(uint8_t mode) { return send(testsupport::frame(256, 0, std::string(1, char(mode)) + std::string(16, '\0'))); }
  bool fileList(uint32_t jobId, const std::string& key, const std::vector<ListedFile>& files) {
    std::string b;
    putU32(b, jobId);
    putU32(b, static_cast<uint32_t>(files.size()));
    putField(b, key, 33);
    for (const ListedFile& f : files) {
      b += '\0';
      b += '\0';
      putI64(b, f.size);
      putField(b, f.folder, 260);
      putField(b, f.name, 260);
      b += f.url;
      b += '\0';
    }
    return send(testsupport::frame(258, 14, b));
  }
  bool resumeAnswer(uint32_t engineJobId, uint32_t jobId, bool resume) {
    std::string b;
    putU32(b, engineJobId);
    putU32(b, jobId);
    b += static_cast<char>(resume ? 1 : 0);
    b += '\0';
    return send(testsupport::frame(256, 18, b));
  }
  bool stopJob(uint32_t jobId, uint32_t engineJobId) {
    std::string b;
    putU32(b, jobId);
    putU32(b, engineJobId);
    return send(testsupport::frame(256, 3, b));
  }
  bool stateRequest() { return send(testsupport::frame(256, 22, std::string(2, '\0'))); }

  // The next message, or none (command 0xFFFF) when the bound passes or the
  // engine closes the connection.
  Message next(std::chrono::milliseconds bound = 60s) {
    Message m;
    m.command = 0xFFFF;
    const std::string header = peer_.receive(14, bound);
    if (header.size() < 14) return m;
    m.channel = static_cast<uint16_t>(static_cast<uint8_t>(header[0]) | static_cast<uint8_t>(header[1]) << 8);
    const uint16_t command = static_cast<uint16_t>(static_cast<uint8_t>(header[2]) | static_cast<uint8_t>(header[3]) << 8);
    uint32_t length = 0;
    for (int i = 3; i >= 0; --i) length = (length << 8) | static_cast<uint8_t>(header[10 + i]);
    m.body = peer_.receive(length, bound);
    if (m.body.size() == length) m.command = command;
    return m;
  }

  // Messages until one of the command (returned), recording the others.
  Message waitFor(uint16_t command, std::chrono::milliseconds bound = 120s) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Message{0, 0xFFFF, {}};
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
