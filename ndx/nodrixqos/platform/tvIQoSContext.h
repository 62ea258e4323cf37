// The public interface of a connection context: one TCP connection with its I/O
// action and its ordered array of protocol layers.
//
// Index 0 of the layer array is the top (the owner's side), the last index the
// bottom (the socket's side). Bytes read from the socket go to the bottom layer;
// a layer passes what it produces up to the layer above (LayerReceived) and
// sends down through the context (SendFromLayer), which hands the bytes to the
// layer below or, from the bottom layer, queues them on the socket. Connection
// events (connected, connect failed, the events below, closed) walk the layers
// from the bottom up.
//
// Worker thread, under the library lock. The owner creates a context by class id
// (CID_cpCQoSContext), opens it, adds its layer and lets the layer connect; the
// socket manager holds a reference while the socket is registered, so the
// connection lives until it is closed.
#pragma once

#include <cstdint>
#include <span>

#include "ndx/nodrixqos/core/tvIUnknown.h"
#include "ndx/nodrixqos/layers/nwIStreamDispatcher.h"
#include "sys/Socket.h"

class nwIQoSNetStack;
struct cpSocketRecord;

// Connection states (GetState).
inline constexpr int32_t kQoSStateNew = 0;
inline constexpr int32_t kQoSStateOpening = 1;
inline constexpr int32_t kQoSStateOpen = 2;
inline constexpr int32_t kQoSStateConnecting = 3;
inline constexpr int32_t kQoSStateConnected = 4;
inline constexpr int32_t kQoSStateFailed = 5;
inline constexpr int32_t kQoSStateSending = 6;
inline constexpr int32_t kQoSStateReceiving = 7;
inline constexpr int32_t kQoSStateIdle = 8;
inline constexpr int32_t kQoSStateClosing = 9;
inline constexpr int32_t kQoSStateClosed = 10;

// Event mask bits; the event code raised to the layers is the bit's value.
inline constexpr uint32_t kQoSEventConnectFailed = 1;    // a connect failed or timed out
inline constexpr uint32_t kQoSEventSendQueueEmpty = 2;   // nothing more to send
inline constexpr uint32_t kQoSEventIdleTimeout = 4;      // no read for the idle limit
inline constexpr uint32_t kQoSEventMeterReceive = 8;     // count received bytes (no event)
inline constexpr uint32_t kQoSEventMeterSend = 0x10;     // count sent bytes (no event)
inline constexpr uint32_t kQoSEventCloseRequested = 32;  // a deferred close

// Options (SetOption).
inline constexpr int32_t kQoSOptionConnectTimeout = 1;  // seconds
inline constexpr int32_t kQoSOptionIdleLimit = 4;       // seconds
inline constexpr int32_t kQoSOptionReserved = 64;       // accepted, no effect

// Why a connection or its exchange failed (GetFailureReason). The first reason
// recorded stays: what follows it (the close after a refused connect, say) is its
// consequence, not its cause.
inline constexpr int32_t kQoSFailureNone = 0;
inline constexpr int32_t kQoSFailureRefused = 1;           // the peer refused the connect
inline constexpr int32_t kQoSFailureConnectTimedOut = 2;   // no connect within the connect time-out
inline constexpr int32_t kQoSFailureUnreachable = 3;       // no route to the host, or connect failed at once
inline constexpr int32_t kQoSFailureHostNotFound = 4;      // the name has no address
inline constexpr int32_t kQoSFailureCertificate = 5;       // the peer's certificate did not verify
inline constexpr int32_t kQoSFailureTls = 6;               // any other TLS failure
inline constexpr int32_t kQoSFailureConnectionLost = 7;    // closed or reset by the peer, or a send failed
inline constexpr int32_t kQoSFailureReceiveTimedOut = 8;   // nothing (or no complete answer) in time
inline constexpr int32_t kQoSFailureBadResponse = 9;       // an answer the protocol layer cannot read
inline constexpr int32_t kQoSFailureBadUrl = 10;           // a URL the protocol layer cannot open

// The words of a failure reason without details: "connection refused", ...; ""
// for kQoSFailureNone and unknown values.
const char* cpFailureReasonWords(int32_t reason);

class tvIQoSContext : public tvIUnknown {
 public:
  // slot 4: registers with the socket manager (creating a non-blocking TCP socket
  // when record is null; adopting an accepted one otherwise) and sets the action.
  // Only in state new.
  virtual tvStatus Open(int32_t actionType, uint32_t eventMask, cpSocketRecord* record) = 0;
  // slot 5: index 0 receive limit, 1 send limit (bytes per second) of the action;
  // kQoSLimitReceiveBudget (cpCQoSContextAction.h) the receive budget left in the
  // current slice.
  virtual tvStatus SetActionLimit(int32_t index, const uint32_t* value) = 0;
  // slot 6: replaces the I/O action unless it already has the type.
  virtual tvStatus SetAction(int32_t type) = 0;
  // slot 7-9: the event mask.
  virtual tvStatus SetEventMask(uint32_t mask) = 0;
  virtual tvStatus AddEventMask(uint32_t bits) = 0;
  virtual tvStatus RemoveEventMask(uint32_t bits) = 0;
  // slot 10: kQoSOptionConnectTimeout, kQoSOptionIdleLimit, kQoSOptionReserved.
  virtual tvStatus SetOption(int32_t option, const int32_t* value) = 0;
  // slot 11
  virtual tvStatus GetState(int32_t* state) = 0;
  // slot 12: connects the opened socket; the outcome arrives as a connection event.
  virtual tvStatus Connect(const sys::SocketAddress& address) = 0;
  // slot 13: the same as Connect.
  virtual tvStatus ConnectTo(const sys::SocketAddress& address) = 0;
  // slot 14: a layer sends bytes down: to the layer below it, or to the socket
  // from the bottom layer. A layer not in the array is ignored.
  virtual tvStatus SendFromLayer(nwIQoSNetStack* layer, std::span<const uint8_t> bytes) = 0;
  // slot 15: creates a layer by class id and puts it on top, or at the bottom
  // (next to the socket) when atEnd is true.
  virtual tvStatus AddLayer(int32_t classId, bool atEnd) = 0;
  // slot 16: the public interface (uncounted) of the first layer of the class.
  virtual tvStatus FindLayer(int32_t classId, tvIUnknown** layer) = 0;
  // slot 17: re-arms the socket's readiness messages.
  virtual tvStatus ResumeIo() = 0;
  // slot 18: a framed handler on a context without layers.
  virtual tvStatus RegisterStreamHandler(uint16_t channel, uint32_t command, nwFramedHandler handler,
                                         void* userData) = 0;
  // slot 19, 20: the peer's address record.
  virtual tvStatus SetPeerAddress(const sys::SocketAddress& address) = 0;
  virtual tvStatus GetPeerAddress(const sys::SocketAddress** address) = 0;
  // slot 21: closes now, without marking the address.
  virtual tvStatus Close() = 0;
  // slot 22: closes from the message loop, after the current call chain.
  virtual tvStatus RequestClose() = 0;
  // slot 23: the public interface of the top layer, or null (uncounted).
  virtual tvIUnknown* GetTopLayer() = 0;
  // slot 24: OnConnected of the layer directly above the given one.
  virtual tvStatus LayerConnected(nwIQoSNetStack* layer) = 0;
  // slot 25: OnReceive of the layer directly above the given one; 0 when none.
  virtual int32_t LayerReceived(nwIQoSNetStack* layer, const uint8_t* data, int32_t length) = 0;
  // slot 26: the current send buffer and its length.
  virtual tvStatus GetSendBuffer(const uint8_t** data, uint32_t* length) = 0;
  // slot 27: queues a copy of the bytes for the socket and writes what it can.
  virtual tvStatus Send(std::span<const uint8_t> bytes) = 0;
  // slot 28, 29: bytes per second since the last call; needs the meter bit.
  virtual tvStatus GetReceiveRate(uint32_t* bytesPerSecond) = 0;
  virtual tvStatus GetSendRate(uint32_t* bytesPerSecond) = 0;
  // slot 30: no effect.
  virtual tvStatus Reserved() = 0;
  // slot 31: bytes waiting in the send queue (the current send buffer not counted).
  virtual tvStatus GetPendingSendBytes(uint32_t* bytes) = 0;
  // slot 32, 33: the host name the peer address was resolved from.
  virtual tvStatus GetHostName(const char** name) = 0;
  virtual tvStatus SetHostName(const char* name) = 0;
  // slot 34, 35: marks the peer address good or bad in the host address cache.
  virtual tvStatus MarkAddressGood() = 0;
  virtual tvStatus MarkAddressBad() = 0;
  // slot 36: records why the connection failed, with a one-line text (null: the
  // reason's own words). Only the first reason is kept; ST_CP_FAIL for a later
  // one or kQoSFailureNone.
  virtual tvStatus SetFailureReason(int32_t reason, const char* text) = 0;
  // slot 37: the reason recorded first and its text (owned by the context);
  // kQoSFailureNone and "" while there is none. Meant for the owner's failure
  // handling: a connection the owner closes itself records nothing.
  virtual tvStatus GetFailureReason(int32_t* reason, const char** text) = 0;
};
