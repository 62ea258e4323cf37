/*
 * Sends batches of traffic records to a relay over a connection opened on demand. Report queues a
 * copy and calls Connect; SendQueue empties the queue when OnAgentConnected arrives, or at once if
 * the connection is already up. Each result lowers unanswered_, and once nothing is queued or
 * unanswered the connection is closed. Batches that found no connection stay queued until a later
 * one is made.
 */
#include "downloadlib/direct/CPlatformReporter.h"

#include <utility>

#include "downloadlib/http/HttpExchange.h"
#include "ndx/nodrixqos/layers/tvIAgentLayer.h"
#include "ndx/nodrixqos/platform/cpCQoSContextAction.h"
#include "ndx/nodrixqos/platform/cpHostAddressCache.h"
#include "ndx/nodrixqos/util/utSettings.h"

static_assert(sizeof(PlatformReportRecord) == kAgentRecordSize, "the agent layer frames records of this size");

CPlatformReporter::CPlatformReporter() = default;

CPlatformReporter::~CPlatformReporter() { CloseConnection(); }

// Splits at the last colon: "relay:8443" gives the host "relay" and port 8443, and "relay" alone
// gets kRelayPort. "relay:", "relay:0" and "relay:70000" are refused; the limit of five digits
// keeps stoul from overflowing. Either pointer may be null when only validity matters.
bool CPlatformReporter::RelayEndpoint(std::string* host, uint16_t* port) {
  std::string text = utGetSetting(utSetting::RelayHost);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.erase(0, 1);
  uint16_t number = kRelayPort;
  const size_t colon = text.rfind(':');
  if (colon != std::string::npos) {
    const std::string digits = text.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    const unsigned long value = std::stoul(digits);
    if (value == 0 || value > 65535) return false;
    number = static_cast<uint16_t>(value);
    text.erase(colon);
  }
  if (text.empty()) return false;
  if (host) *host = text;
  if (port) *port = number;
  return true;
}

void CPlatformReporter::Report(int count, const PlatformReportRecord* records) {
  if (count <= 0 || !records) return;
  // Without a relay there is nobody to keep reports for.
  if (!RelayEndpoint(nullptr, nullptr)) return;
  Batch batch;
  batch.count = count;
  const auto* bytes = reinterpret_cast<const uint8_t*>(records);
  // Copied, because the caller's records may be gone by the time the connection is up.
  batch.records.assign(bytes, bytes + static_cast<size_t>(count) * sizeof(PlatformReportRecord));
  queue_.push_back(std::move(batch));
  Connect();
  if (connected_) SendQueue();
}

void CPlatformReporter::Connect() {
  // A connection that is open or still being made serves the new batch too.
  if (stack_) return;
  std::string host;
  uint16_t port = 0;
  uint32_t address = 0;
  if (!RelayEndpoint(&host, &port) || !LookupAddress(host.c_str(), port, &address)) return;

  auto guard = httpexchange::LockLibrary();
  tvSmartPtr<tvIQoSContext> context;
  if (!context.CreateInstance(CID_cpCQoSContext) ||
      tvFailed(context->Open(kQoSActionHigh, kQoSEventConnectFailed | kQoSEventIdleTimeout, nullptr))) {
    return;
  }
  auto* agent = tvSucceeded(context->AddLayer(CID_nwCAgentLayer, false))
                    ? dynamic_cast<tvIAgentLayer*>(context->GetTopLayer())
                    : nullptr;
  if (!agent) {
    context->Close();
    httpexchange::DeferRelease(std::move(context));
    return;
  }
  const int32_t connectTimeout = kConnectTimeoutSeconds;
  const int32_t idleLimit = kIdleLimitSeconds;
  context->SetOption(kQoSOptionConnectTimeout, &connectTimeout);
  context->SetOption(kQoSOptionIdleLimit, &idleLimit);
  agent->SetListener(this, 0);
  stack_ = context;
  agent_ = agent;
  // Results still owed on an earlier connection are not waited for on this one.
  unanswered_ = 0;
  // A connect that fails at once still ends in OnAgentClosed, from the loop.
  context->Connect(sys::SocketAddress{address, port});
}

void CPlatformReporter::SendQueue() {
  while (!queue_.empty() && agent_) {
    const Batch batch = std::move(queue_.front());
    queue_.pop_front();
    const nwAgentRecordBatch frame{batch.count, batch.records.data()};
    // The batch has already left the queue, so one that is refused here is neither counted nor
    // sent again.
    if (tvSucceeded(agent_->SendRecords(&frame))) ++unanswered_;
  }
}

void CPlatformReporter::CloseConnection() {
  if (!stack_) return;
  // Without a listener, closing the stack cannot call back into this object.
  if (agent_) agent_->SetListener(nullptr, 0);
  agent_ = nullptr;
  connected_ = false;
  tvSmartPtr<tvIQoSContext> stack = std::move(stack_);
  stack->Close();
  // This can run inside OnAgentClosed, called by the very stack being closed, so the reference is
  // handed over rather than dropped in the middle of that call.
  httpexchange::DeferRelease(std::move(stack));
}

void CPlatformReporter::OnAgentConnected(uint32_t) {
  connected_ = true;
  SendQueue();
}

void CPlatformReporter::OnAgentResult(uint32_t, uint8_t) {
  if (unanswered_ > 0) --unanswered_;
  if (queue_.empty() && unanswered_ == 0 && stack_) {
    // A second reference keeps the stack alive during Close even if OnAgentClosed clears stack_
    // meanwhile; the two timeouts below do the same.
    tvSmartPtr<tvIQoSContext> stack = stack_;
    stack->Close();
  }
}

void CPlatformReporter::OnAgentClosed(uint32_t) {
  // Batches still queued wait for the next report's connection.
  CloseConnection();
}

void CPlatformReporter::OnAgentConnectTimeout(uint32_t) {
  if (!stack_) return;
  tvSmartPtr<tvIQoSContext> stack = stack_;
  stack->Close();
}

void CPlatformReporter::OnAgentIdle(uint32_t) {
  if (!stack_) return;
  tvSmartPtr<tvIQoSContext> stack = stack_;
  stack->Close();
}
