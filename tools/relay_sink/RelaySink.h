// A stand-in for the agent relay server, for tests and demos.
//
// Listens on 127.0.0.1, accepts connections, reads frames (14-byte header:
// channel, command, body length; body padded to a multiple of 8), and for every
// traffic report (channel 768, command 154: a 32-bit little-endian record count
// and that many 298-byte records) appends the records to the output file, keeps
// the batch, and answers with a command-131 frame whose first body byte is the
// result. Any other frame closes that connection. A body that announces more
// records than it holds is dropped and closes the connection too.
//
// The sink runs its own thread with its own message loop; every public operation
// may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ndx/nodrixqos/layers/nwFrameHeader.h"

class RelaySink {
 public:
  static constexpr uint16_t kChannel = 768;
  static constexpr uint16_t kCommandRecords = 154;
  static constexpr uint16_t kCommandResult = 131;
  static constexpr size_t kRecordSize = 298;
  static constexpr size_t kHeaderSize = nwFrameHeader::kSize;

  struct Options {
    uint16_t port = 0;          // 0: a free port
    std::string outputFile;     // empty: records are only kept in memory
    uint8_t result = 0;         // the answer's result byte
  };

  explicit RelaySink(Options options);
  // Stops the sink.
  ~RelaySink();
  RelaySink(const RelaySink&) = delete;
  RelaySink& operator=(const RelaySink&) = delete;

  // Binds, listens and starts the thread; false when the port cannot be bound.
  bool start();
  // Closes every connection and the listener and ends the thread. Idempotent.
  void stop();

  uint16_t port() const { return port_; }
  // "127.0.0.1:<port>", the form the relay-host setting takes.
  std::string endpoint() const;

  // Every batch received so far: its records, concatenated.
  std::vector<std::string> batches() const;
  int connectionsAccepted() const;
  int connectionsOpen() const;
  // Waits until at least n batches have arrived; false after bound.
  bool waitForBatches(size_t n, std::chrono::milliseconds bound) const;
  // Waits until every accepted connection has closed; false after bound.
  bool waitForNoConnections(std::chrono::milliseconds bound) const;

 private:
  struct Loop;
  void run();

  Options options_;
  uint16_t port_ = 0;
  int listener_ = -1;
  std::thread thread_;
  std::unique_ptr<Loop> loop_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> batches_;
  int accepted_ = 0;
  int open_ = 0;
};
