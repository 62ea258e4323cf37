// The engine's end of one client connection, without sockets: the command
// frames a client sent become calls of IEngineCommands, and the reports of the
// engine become message frames. Frames are read and written by the shared
// engine-side codec (nwEngineProtocol). Engine thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "localengine/EngineInterface.h"

struct nwEngineCommand;

namespace localengine {

// Reads a connection's byte stream into commands.
class CommandReader {
 public:
  // A list in pieces names at most this many files, with at most this many
  // bytes of folders, names and URLs together.
  static constexpr uint32_t kMaxListFiles = 100000;
  static constexpr size_t kMaxListBytes = 64u << 20;

  // Commands go to `commands`, naming `reporter` as the one to report to.
  CommandReader(IEngineCommands& commands, IEngineReporter* reporter) : commands_(commands), reporter_(reporter) {}

  // Takes the bytes that arrived and runs every whole command in them. False
  // when a frame cannot be a command or commands come in an order no client
  // sends (a file entry without its list, a list end before every entry, a list
  // over the bounds below): the connection is then to be closed, and nothing
  // more is read.
  bool Feed(const uint8_t* data, size_t length);

 private:
  bool Handle(const nwEngineCommand& command);

  IEngineCommands& commands_;
  IEngineReporter* reporter_;
  std::vector<uint8_t> inbound_;
  bool failed_ = false;
  uint8_t speedMode_ = 1;  // the mode the next job takes
  std::unique_ptr<JobRequest> pending_;  // a list in pieces
  uint32_t pendingCount_ = 0;
  size_t pendingBytes_ = 0;
};

// Writes the engine's reports as message frames.
class FrameReporter : public IEngineReporter {
 public:
  void JobAccepted(uint32_t jobId, uint32_t engineJobId, uint32_t fileCount, int64_t totalSize) override;
  void Progress(const ProgressReport& progress) override;
  void FileDone(uint32_t jobId, uint32_t engineJobId, const std::string& path, const std::string& urlText) override;
  void JobFinished(uint32_t jobId, uint32_t engineJobId, uint32_t filesDone, uint32_t result) override;
  void Notice(uint32_t jobId, uint32_t engineJobId, uint8_t code, const std::string& text) override;
  void NetworkLost() override;
  void NetworkBack() override;
  void JobFailed(uint32_t jobId, const std::string& reason) override;
  void ResumeQuestion(uint32_t jobId) override;
  void State(uint32_t state, const std::vector<JobTransfer>& transfers) override;

 protected:
  ~FrameReporter() = default;
  // One whole message frame to send.
  virtual void SendFrame(const std::string& frame) = 0;
};

}  // namespace localengine
