// One TCP connection: its socket (registered with the socket manager), the
// connect / send / receive state machine, the I/O action that meters its bytes,
// its timeouts, and the ordered array of protocol layers between the socket and
// the owner (see tvIQoSContext for the routing).
//
// Sending: Send queues a copy; the send pump writes the current buffer through
// the action and moves on to the next queued one; when the queue runs dry, event
// 2 lets a layer queue more. Nothing is written before the connection is up.
// Receiving: each readable event appends to the receive buffer through the action
// and offers the whole buffer to the bottom layer; what it does not consume stays
// in front of the next bytes.
//
// Events that must not run inside the current call chain (connect failure 1,
// idle timeout 4, close request 32) are queued and posted to the socket window,
// which hands them back from the message loop.
//
// Lifetime: the socket manager's slot holds a reference while the socket is
// registered. Close drops it, so Close (and the receive path) hold a reference
// to the context of their own until they return.
//
// Worker thread, under the library lock.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "ndx/nodrixqos/core/tvSmartPtr.h"
#include "ndx/nodrixqos/platform/cpCQoSContextAction.h"
#include "ndx/nodrixqos/platform/cpIoBuffers.h"
#include "ndx/nodrixqos/platform/cpSocketRecord.h"
#include "ndx/nodrixqos/platform/cpTime.h"
#include "ndx/nodrixqos/platform/tvIQoSContext.h"

class cpCTimer;
class nwIQoSNetStack;

class cpCQoSContext : public tvCObject<tvIQoSContext> {
 public:
  static constexpr int32_t kDefaultIdleLimitSeconds = 60;
  static constexpr int32_t kDefaultConnectTimeoutSeconds = 5;
  static constexpr uint32_t kConnectTimerTag = 0x1000003;
  static constexpr size_t kHostNameSize = 256;

  cpCQoSContext();
  // Stops the connect timer, releases the layers and the dispatcher, frees every
  // buffer, the action, and a socket that was never registered.
  ~cpCQoSContext() override;

  // slot 2: asks the top layer; ST_CORE_NOINTERFACE without layers.
  tvStatus QueryInterface(int32_t iid, void** out) override;

  tvStatus Open(int32_t actionType, uint32_t eventMask, cpSocketRecord* record) override;
  tvStatus SetActionLimit(int32_t index, const uint32_t* value) override;
  tvStatus SetAction(int32_t type) override;
  tvStatus SetEventMask(uint32_t mask) override;
  tvStatus AddEventMask(uint32_t bits) override;
  tvStatus RemoveEventMask(uint32_t bits) override;
  tvStatus SetOption(int32_t option, const int32_t* value) override;
  tvStatus GetState(int32_t* state) override;
  tvStatus Connect(const sys::SocketAddress& address) override;
  tvStatus ConnectTo(const sys::SocketAddress& address) override;
  tvStatus SendFromLayer(nwIQoSNetStack* layer, std::span<const uint8_t> bytes) override;
  tvStatus AddLayer(int32_t classId, bool atEnd) override;
  tvStatus FindLayer(int32_t classId, tvIUnknown** layer) override;
  tvStatus ResumeIo() override;
  tvStatus RegisterStreamHandler(uint16_t channel, uint32_t command, nwFramedHandler handler,
                                 void* userData) override;
  tvStatus SetPeerAddress(const sys::SocketAddress& address) override;
  tvStatus GetPeerAddress(const sys::SocketAddress** address) override;
  tvStatus Close() override;
  tvStatus RequestClose() override;
  tvIUnknown* GetTopLayer() override;
  tvStatus LayerConnected(nwIQoSNetStack* layer) override;
  int32_t LayerReceived(nwIQoSNetStack* layer, const uint8_t* data, int32_t length) override;
  tvStatus GetSendBuffer(const uint8_t** data, uint32_t* length) override;
  tvStatus Send(std::span<const uint8_t> bytes) override;
  tvStatus GetReceiveRate(uint32_t* bytesPerSecond) override;
  tvStatus GetSendRate(uint32_t* bytesPerSecond) override;
  tvStatus Reserved() override;
  tvStatus GetPendingSendBytes(uint32_t* bytes) override;
  tvStatus GetHostName(const char** name) override;
  tvStatus SetHostName(const char* name) override;
  tvStatus MarkAddressGood() override;
  tvStatus MarkAddressBad() override;
  tvStatus SetFailureReason(int32_t reason, const char* text) override;
  tvStatus GetFailureReason(int32_t* reason, const char** text) override;

  // Puts an already created layer (given by its public interface) into the
  // array, as AddLayer does after creating it. ST_CP_FAIL, array unchanged, when
  // the object is not a layer.
  tvStatus InsertLayer(tvIUnknown* layer, int32_t classId, bool atEnd);

  // Called by the socket manager, under the library lock.
  // A socket event code (2 readable, 3 writable, 4 connected, 6 accept, 7 closed
  // by peer, 8 refused, 9 unreachable).
  virtual void OnSocketEvent(int32_t code);
  // A deferred event came back; ignored unless record is the current socket.
  void OnDeferredEvent(cpSocketRecord* record);
  // The per-second tick: idle counting.
  void OnSecondTick();
  // The slice tick: the action's refresh, resuming a socket that was throttled.
  void OnSliceTick();

  // Inspection, for the socket manager, diagnostics and tests.
  int32_t State() const { return state_; }
  uint32_t EventMask() const { return eventMask_; }
  cpSocketRecord* Socket() const { return socket_; }
  sys::SocketHandle SocketHandle() const { return socket_ ? socket_->socket : sys::kInvalidSocket; }
  cpCQoSContextAction* Action() const { return action_.get(); }
  int32_t LayerCount() const { return static_cast<int32_t>(layers_.size()); }
  int32_t IdleSeconds() const { return idleSeconds_; }
  int32_t SecondsAlive() const { return secondsAlive_; }
  uint32_t ReceiveBufferLength() const { return receive_.length; }

 private:
  struct LayerEntry {
    tvSmartPtr<> object;            // the public interface, counted
    nwIQoSNetStack* stack = nullptr;  // its layer interface
    int32_t classId = 0;
  };
  struct RateMeter {
    cpTimeValue start;
    uint64_t total = 0;
    bool counting = false;
    void Count(uint32_t bytes);
    uint32_t TakeRate();
  };

  static void OnConnectTimer(void* self);

  void OnReadable();
  void OnWritable();
  void OnConnected();
  void OnConnectFailed(bool unreachable);
  void Deliver();
  bool SendPump();
  void AdvanceQueue();
  void PostEvent(uint32_t code);
  void StopConnectTimer();
  int32_t IndexOf(const nwIQoSNetStack* layer) const;
  // The layers from the bottom up, each with a reference, so a walk survives
  // layers being added or the context letting go.
  std::vector<tvSmartPtr<>> BottomUp(std::vector<nwIQoSNetStack*>* stacks) const;
  // OnEvent(code, 0) on each layer from the bottom up, stopping at a false.
  void RaiseEvent(int32_t code);
  tvStatus MarkAddress(bool good);

  cpSendBuffer current_;
  std::deque<cpSendBuffer> queue_;
  cpReceiveBuffer receive_;
  cpSocketRecord* socket_ = nullptr;
  int32_t idleLimit_ = kDefaultIdleLimitSeconds;
  int32_t connectTimeout_ = kDefaultConnectTimeoutSeconds;
  uint32_t eventMask_ = 0;
  int32_t state_ = kQoSStateNew;
  int32_t idleSeconds_ = 0;
  int32_t secondsAlive_ = 0;
  std::vector<LayerEntry> layers_;
  tvSmartPtr<cpCTimer> connectTimer_;
  tvSmartPtr<nwIStreamDispatcher> dispatcher_;
  std::unique_ptr<cpCQoSContextAction> action_;
  sys::SocketAddress peer_;
  RateMeter sendMeter_;
  RateMeter receiveMeter_;
  bool connected_ = false;
  char hostName_[kHostNameSize] = {};
  std::deque<uint32_t> deferred_;
  int32_t failureReason_ = kQoSFailureNone;
  std::string failureText_;
};
