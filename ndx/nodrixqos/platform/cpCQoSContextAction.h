// The I/O action of a connection: the strategy that moves bytes between the
// socket and the connection's buffers and decides how many it may move now.
//
// Seven types: unmetered (1), metered against the socket manager's process-wide
// per-second limits (2, and 3 receive-only, 4 send-only), and metered against
// the connection's own per-second limits (5, and 6 receive-only, 7 send-only).
// Metered budgets are granted in slices of the second (cpCQoS). A metered step
// that finds its budget spent sets a blocked flag and stops; the socket
// manager's slice tick refreshes the budgets, takes the flag and re-arms the
// socket, which brings the pending readiness back.
//
// Actions are plain objects owned by their connection context, which binds them
// to its socket and buffers. Worker thread, under the library lock.
#pragma once

#include <cstdint>
#include <memory>

#include "ndx/nodrixqos/platform/cpIoBuffers.h"
#include "ndx/nodrixqos/platform/cpSocketRecord.h"

// Action type ids, as SetAction and the factory take them.
inline constexpr int32_t kQoSActionHigh = 1;
inline constexpr int32_t kQoSActionLowServer = 2;
inline constexpr int32_t kQoSActionLowServerReceiveOnly = 3;
inline constexpr int32_t kQoSActionLowServerSendOnly = 4;
inline constexpr int32_t kQoSActionOwn = 5;
inline constexpr int32_t kQoSActionOwnReceiveOnly = 6;
inline constexpr int32_t kQoSActionOwnSendOnly = 7;

// SetActionLimit index (besides 0, the receive limit, and 1, the send limit): the
// receive bytes an own-metered action may still move before its next refresh. A
// fresh action has none, so without it a connection opened mid-slice waits for
// the next slice tick; an owner that meters a series of connections hands the new
// one what the series has left of the current slice.
inline constexpr int32_t kQoSLimitReceiveBudget = 16;

class cpCQoSContextAction {
 public:
  // Bytes asked of the socket per receive call, and at most read by one receive
  // step. Every call is a system call: 1 KiB calls cost about 2.5 CPU seconds
  // per GiB received on the worker thread, 64 KiB calls about 0.2
  // (bench/cpCQoSContext_bench). A step's bytes go up through the layers (to
  // the file, for a download) as soon as the step ends, and the size of those
  // writes matters as much: steps that buffered a mebibyte made the page-cache
  // copy the largest cost of a capped download, and on the test machines writes
  // of more than 128 KiB cost three times as much per byte as writes of 128 KiB
  // or less (bench/RESULTS.md). A full read leaves the readiness pending, so
  // the next step follows at once, and one fast connection cannot hold the
  // worker thread. Budgets are still granted per call, so a metered connection
  // never reads past its budget.
  static constexpr uint32_t kReceiveChunkBytes = 128 * 1024;
  static constexpr uint32_t kReceiveStepBytes = kReceiveChunkBytes;
  // Bytes handed to the socket per send call.
  static constexpr uint32_t kSendChunkBytes = 4096;
  // The receive buffer never grows beyond this. A connection whose layers leave
  // a full buffer unconsumed can make no progress and is closed.
  static constexpr uint32_t kReceiveBufferLimit = 16 * 1024 * 1024;

  // A new action of the type, or null for an unknown type id.
  static std::unique_ptr<cpCQoSContextAction> Create(int32_t type);

  virtual ~cpCQoSContextAction() = default;

  // Binds the action to the context's socket field (read on every step, so a
  // closed connection's socket is seen as gone) and its buffers.
  void Bind(cpSocketRecord* const* socket, cpSendBuffer* send, cpReceiveBuffer* receive);

  // slot 0: the type id.
  virtual int32_t Type() const = 0;
  // slot 1: reads from the socket into the receive buffer; returns the bytes read.
  virtual int32_t ReceiveStep() = 0;
  // slot 2: writes the current send buffer from its offset, advancing the offset;
  // *sent gets the bytes written. False only for a socket error other than
  // would-block.
  virtual bool SendStep(uint32_t* sent) = 0;
  // slot 3, 4: whether a step stopped for want of budget since the last call;
  // clears the flag.
  virtual bool TakeSendBlocked() = 0;
  virtual bool TakeReceiveBlocked() = 0;
  // slot 5: index 0 sets the receive limit, 1 the send limit (own actions only).
  virtual void SetLimit(int32_t index, const uint32_t* value);
  // slot 6: the slice refill (own actions only).
  virtual void Refresh();

 protected:
  enum class SendOutcome { Done, WouldBlock, QuotaSpent, Failed };

  cpSocketRecord* Socket() const { return socket_ ? *socket_ : nullptr; }

  // Reads chunks while the socket delivers full chunks, the quota grants bytes
  // and the step has read less than kReceiveStepBytes. acquire(n) returns the
  // bytes granted, giveBack(n) returns unused ones. *quotaSpent is set when a
  // grant of 0 stopped the loop. Returns the bytes read.
  template <class Acquire, class GiveBack>
  int32_t ReceiveChunks(Acquire acquire, GiveBack giveBack, bool* quotaSpent);
  // Writes the current send buffer in chunks until it is sent, the socket would
  // block, the quota grants nothing or the socket fails.
  template <class Acquire, class GiveBack>
  SendOutcome SendChunks(uint32_t* sent, Acquire acquire, GiveBack giveBack);

  cpSocketRecord* const* socket_ = nullptr;
  cpSendBuffer* send_ = nullptr;
  cpReceiveBuffer* receive_ = nullptr;
};

template <class Acquire, class GiveBack>
int32_t cpCQoSContextAction::ReceiveChunks(Acquire acquire, GiveBack giveBack, bool* quotaSpent) {
  cpSocketRecord* socket = Socket();
  if (!socket || !receive_) return 0;
  int32_t total = 0;
  for (;;) {
    const uint32_t room = kReceiveBufferLimit - receive_->length;
    if (room == 0) break;
    const uint32_t chunk = room < kReceiveChunkBytes ? room : kReceiveChunkBytes;
    const uint32_t size = acquire(chunk);
    if (size == 0) {
      *quotaSpent = true;
      break;
    }
    receive_->Reserve(size, kReceiveChunkBytes);
    int32_t n = 0;
    if (cpSocketReceive(socket, receive_->data.get() + receive_->length, static_cast<int32_t>(size), &n) < 0) {
      // Would-block, closed by the peer or an error: the readiness messages say
      // which, and nothing was moved.
      giveBack(size);
      break;
    }
    receive_->length += static_cast<uint32_t>(n);
    total += n;
    if (static_cast<uint32_t>(n) < size) {
      // A short read drained the socket; asking again would only meet would-block.
      giveBack(size - static_cast<uint32_t>(n));
      break;
    }
    if (static_cast<uint32_t>(total) >= kReceiveStepBytes) break;
  }
  return total;
}

template <class Acquire, class GiveBack>
cpCQoSContextAction::SendOutcome cpCQoSContextAction::SendChunks(uint32_t* sent, Acquire acquire,
                                                                   GiveBack giveBack) {
  cpSocketRecord* socket = Socket();
  while (send_ && !send_->Empty() && send_->offset < send_->length) {
    const uint32_t left = send_->Remaining();
    const uint32_t chunk = left < kSendChunkBytes ? left : kSendChunkBytes;
    const uint32_t granted = acquire(chunk);
    if (granted == 0) return SendOutcome::QuotaSpent;
    int32_t n = 0;
    const tvStatus status =
        cpSocketSend(socket, send_->data.get() + send_->offset, static_cast<int32_t>(granted), &n);
    if (status < 0 || n <= 0) {
      giveBack(granted);
      if (status >= 0 || tvSameCondition(status, ST_CP_WOULDBLOCK)) return SendOutcome::WouldBlock;
      return SendOutcome::Failed;
    }
    *sent += static_cast<uint32_t>(n);
    send_->offset += static_cast<uint32_t>(n);
    if (static_cast<uint32_t>(n) < granted) giveBack(granted - static_cast<uint32_t>(n));
  }
  return SendOutcome::Done;
}
