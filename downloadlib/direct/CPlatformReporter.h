// Sends the direct route's traffic reports to the agent relay server: each
// report (one batch of records per finished or stopped job) is queued, a
// connection is opened when one arrives, every queued batch goes out once it is
// connected, and the connection is closed when the relay has answered and
// nothing is left.
//
// The relay is best effort: a relay that cannot be reached costs nothing but its
// reports, which stay queued for the next connection; nothing is reported to the
// job or the host and nothing waits for it. The relay's address is the setting
// utSetting::RelayHost, "host" or "host:port" (port 54547 when none is given);
// while it is empty no report is sent and none is kept.
//
// Created and owned by the direct-route downloader. Worker thread, under the
// library lock; the agent layer's events arrive under it.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "downloadlib/direct/PlatformReportRecord.h"
#include "ndx/nodrixqos/core/tvSmartPtr.h"
#include "ndx/nodrixqos/layers/nwIAgentListener.h"
#include "ndx/nodrixqos/platform/tvIQoSContext.h"

class tvIAgentLayer;

class CPlatformReporter : public nwIAgentListener {
 public:
  static constexpr uint16_t kRelayPort = 54547;
  static constexpr int32_t kConnectTimeoutSeconds = 5;
  static constexpr int32_t kIdleLimitSeconds = 5;

  CPlatformReporter();
  // Closes a connection still open; queued batches are dropped.
  virtual ~CPlatformReporter();

  CPlatformReporter(const CPlatformReporter&) = delete;
  CPlatformReporter& operator=(const CPlatformReporter&) = delete;

  // Queues a copy of count records and sends them as soon as the relay is
  // connected.
  void Report(int count, const PlatformReportRecord* records);

  // The relay's host and port from the setting; false when it is empty or its
  // port is not a number from 1 to 65535.
  static bool RelayEndpoint(std::string* host, uint16_t* port);

  // Batches waiting for a connection, and whether one is open or opening.
  size_t QueuedBatches() const { return queue_.size(); }
  bool HasConnection() const { return static_cast<bool>(stack_); }

  // nwIAgentListener
  void OnAgentConnected(uint32_t cookie) override;
  void OnAgentResult(uint32_t cookie, uint8_t result) override;
  void OnAgentClosed(uint32_t cookie) override;
  void OnAgentConnectTimeout(uint32_t cookie) override;
  void OnAgentIdle(uint32_t cookie) override;

 private:
  struct Batch {
    int count = 0;
    std::vector<uint8_t> records;
  };

  void Connect();
  void SendQueue();
  void CloseConnection();

  tvSmartPtr<tvIQoSContext> stack_;
  tvIAgentLayer* agent_ = nullptr;  // the layer of stack_, uncounted
  bool connected_ = false;
  // Batches handed to the relay and not yet answered: the connection stays
  // until each one has its answer.
  int unanswered_ = 0;
  std::deque<Batch> queue_;
};
