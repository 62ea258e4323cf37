/*
 * Drives one connection through state_: Open registers the socket, Connect or an accepted record
 * brings it up, and Close takes it down once. Socket events come in through OnSocketEvent;
 * incoming bytes climb from the back of layers_ (the bottom) to its front, and outgoing bytes go
 * down the same array into queue_, current_ and the action. Failures found in the middle of a call
 * are mostly posted through deferred_ and finished in OnDeferredEvent, so layers further up the
 * call stack are not closed under their own feet. Code that calls into layers first takes
 * references, because a layer may close the connection or change the array.
 */
#include "ndx/nodrixqos/platform/cpCQoSContext.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "ndx/nodrixqos/layers/nwIQoSNetStack.h"
#include "ndx/nodrixqos/platform/cpCQoS.h"
#include "ndx/nodrixqos/platform/cpCTimer.h"
#include "ndx/nodrixqos/platform/cpHostAddressCache.h"

// The clock starts at the first non-empty count, not when metering is switched on, so quiet time
// before the first byte does not lower the rate.
void cpCQoSContext::RateMeter::Count(uint32_t bytes) {
  if (bytes == 0) return;
  if (!counting) {
    start = cpGetTimeValue();
    counting = true;
  }
  total += bytes;
}

// Average since the first byte counted after the previous call, and reading it starts a new
// measurement. For example, 50000 bytes over 250 ms give 50000 * 1000 / 250 = 200000 bytes per
// second. With no elapsed millisecond the result is 0 and the bytes counted so far are dropped
// too. The 64-bit result is capped before it is narrowed.
uint32_t cpCQoSContext::RateMeter::TakeRate() {
  const int64_t elapsed = counting ? cpElapsedMs(start) : 0;
  const uint64_t rate = elapsed > 0 ? total * 1000 / static_cast<uint64_t>(elapsed) : 0;
  total = 0;
  counting = false;
  return static_cast<uint32_t>(std::min<uint64_t>(rate, UINT32_MAX));
}

// Fallback text for SetFailureReason when the caller has none. The strings are literals, so nobody
// frees them, and an unlisted reason gives an empty string rather than null.
const char* cpFailureReasonWords(int32_t reason) {
  switch (reason) {
    case kQoSFailureRefused:
      return "connection refused";
    case kQoSFailureConnectTimedOut:
      return "connect timed out";
    case kQoSFailureUnreachable:
      return "host unreachable";
    case kQoSFailureHostNotFound:
      return "host not found";
    case kQoSFailureCertificate:
      return "certificate problem";
    case kQoSFailureTls:
      return "TLS failure";
    case kQoSFailureConnectionLost:
      return "connection lost";
    case kQoSFailureReceiveTimedOut:
      return "receive timed out";
    case kQoSFailureBadResponse:
      return "bad response";
    case kQoSFailureBadUrl:
      return "bad URL";
    default:
      return "";
  }
}

cpCQoSContext::cpCQoSContext() = default;

cpCQoSContext::~cpCQoSContext() {
  // The timer was started with a bare pointer to this context, so it is stopped before any member
  // goes away.
  StopConnectTimer();
  // A layer someone else still holds must not call into a context that is gone.
  for (LayerEntry& entry : layers_) entry.stack->SetOwner(nullptr);
  layers_.clear();
  dispatcher_.reset();
  action_.reset();
  // Only a socket that never made it into a slot can still be here: a registered
  // one holds this context alive until Close.
  if (socket_) cpSocketClose(socket_);
}

tvStatus cpCQoSContext::QueryInterface(int32_t iid, void** out) {
  if (layers_.empty()) return ST_CORE_NOINTERFACE;
  return layers_.front().object->QueryInterface(iid, out);
}

tvStatus cpCQoSContext::Open(int32_t actionType, uint32_t eventMask, cpSocketRecord* record) {
  if (state_ != kQoSStateNew) return ST_CP_FAIL;
  cpCQoS* manager = cpCQoS::Instance();
  if (!manager) return ST_CP_FAIL;
  // Set before Register so that a nested Open is refused. A failed registration puts the state
  // back to new, which lets the caller try Open again.
  state_ = kQoSStateOpening;
  eventMask_ = eventMask;
  cpSocketRecord* socket = record;
  const tvStatus status = manager->Register(this, &socket);
  if (status < 0) {
    state_ = kQoSStateNew;
    return status;
  }
  socket_ = socket;
  if (record) {
    // An accepted socket is connected already.
    connected_ = true;
    state_ = kQoSStateConnected;
  } else {
    state_ = kQoSStateOpen;
  }
  // The action comes last because Bind needs the members in place; until one exists, SendPump
  // writes nothing and OnReadable reads nothing.
  return SetAction(actionType);
}

tvStatus cpCQoSContext::SetActionLimit(int32_t index, const uint32_t* value) {
  if (!action_) return ST_CP_FAIL;
  action_->SetLimit(index, value);
  return ST_CP_OK;
}

// Asking for the type already in use keeps the present action object. Otherwise the old one is
// destroyed first, so when Create fails the context is left without an action.
tvStatus cpCQoSContext::SetAction(int32_t type) {
  if (action_ && action_->Type() == type) return ST_CP_OK;
  action_.reset();
  action_ = cpCQoSContextAction::Create(type);
  if (!action_) return ST_CP_FAIL;
  // The action gets the addresses of these members, not their values, so its steps follow the
  // socket and buffers as they are replaced. The members must therefore stay where they are for
  // the action's lifetime.
  action_->Bind(&socket_, &current_, &receive_);
  return ST_CP_OK;
}

tvStatus cpCQoSContext::SetEventMask(uint32_t mask) {
  eventMask_ = mask;
  return ST_CP_OK;
}

tvStatus cpCQoSContext::AddEventMask(uint32_t bits) {
  eventMask_ |= bits;
  return ST_CP_OK;
}

tvStatus cpCQoSContext::RemoveEventMask(uint32_t bits) {
  eventMask_ &= ~bits;
  return ST_CP_OK;
}

// Both values are in seconds. The timeout is read when Connect starts its timer, so changing it
// later does not move a timer that is already running.
tvStatus cpCQoSContext::SetOption(int32_t option, const int32_t* value) {
  if (!value) return ST_CP_FAIL;
  switch (option) {
    case kQoSOptionConnectTimeout:
      connectTimeout_ = *value;
      return ST_CP_OK;
    case kQoSOptionIdleLimit:
      idleLimit_ = *value;
      return ST_CP_OK;
    case kQoSOptionReserved:
      return ST_CP_OK;
    default:
      return ST_CP_FAIL;
  }
}

tvStatus cpCQoSContext::GetState(int32_t* state) {
  if (!state) return ST_CP_FAIL;
  *state = state_;
  return ST_CP_OK;
}

// ST_CP_OK means the attempt was made, not that it worked. An immediate failure is recorded here
// and closed later from the deferred queue; a pending one ends in a socket event or in the timer.
tvStatus cpCQoSContext::Connect(const sys::SocketAddress& address) {
  if (state_ != kQoSStateOpen) return ST_CP_FAIL;
  state_ = kQoSStateConnecting;
  const tvStatus status = cpSocketConnect(socket_, address);
  if (status >= 0) {
    OnConnected();
  } else if (tvSameCondition(status, ST_CP_WOULDBLOCK)) {
    cpCQoS* manager = cpCQoS::Instance();
    if (connectTimer_.CreateInstance(CID_cpCTimer)) {
      // Seconds to milliseconds: the default 5 becomes 5000, and a negative option counts as 0
      // instead of wrapping to a huge unsigned period.
      const uint32_t periodMs = static_cast<uint32_t>(std::max(connectTimeout_, 0)) * 1000u;
      connectTimer_->Start(periodMs, &cpCQoSContext::OnConnectTimer, this, kConnectTimerTag,
                           manager ? tvSmartPtr<>(manager->Lock()) : tvSmartPtr<>());
    }
  } else {
    SetFailureReason(tvSameCondition(status, ST_CP_REFUSED) ? kQoSFailureRefused : kQoSFailureUnreachable, nullptr);
    state_ = kQoSStateFailed;
    RequestClose();
  }
  return ST_CP_OK;
}

tvStatus cpCQoSContext::ConnectTo(const sys::SocketAddress& address) { return Connect(address); }

void cpCQoSContext::OnConnectTimer(void* self) {
  // A reference of its own keeps the context alive until the callback returns.
  tvSmartPtr<cpCQoSContext> context(static_cast<cpCQoSContext*>(self));
  const std::string text = "connect timed out after " + std::to_string(context->connectTimeout_) + " s";
  // Recorded before the failure is processed, since the first reason stored is the one that stays.
  context->SetFailureReason(kQoSFailureConnectTimedOut, text.c_str());
  context->OnConnectFailed(false);
}

void cpCQoSContext::StopConnectTimer() {
  if (!connectTimer_) return;
  connectTimer_->Stop();
  connectTimer_.reset();
}

void cpCQoSContext::OnSocketEvent(int32_t code) {
  switch (code) {
    case kSocketEventReadable:
      OnReadable();
      break;
    case kSocketEventWritable:
      OnWritable();
      break;
    case kSocketEventConnected:
      OnConnected();
      break;
    case kSocketEventClosed:
      // The reason has to be in place before Close, because layers told through OnClosed may ask
      // for it.
      SetFailureReason(kQoSFailureConnectionLost, "connection closed by the peer");
      Close();
      break;
    case kSocketEventRefused:
      SetFailureReason(kQoSFailureRefused, nullptr);
      OnConnectFailed(false);
      break;
    case kSocketEventUnreachable:
      SetFailureReason(kQoSFailureUnreachable, nullptr);
      OnConnectFailed(true);
      break;
    case kSocketEventAccept:
    default:
      break;
  }
}

void cpCQoSContext::OnConnected() {
  // An immediate connect and a later socket event can both report the same connection; the layers
  // hear of it once. Accepted sockets set the flag in Open and never pass this point.
  if (connected_) return;
  StopConnectTimer();
  connected_ = true;
  // Set before the layers are told, so that bytes a layer sends from its OnConnected can go out at
  // once.
  state_ = kQoSStateConnected;
  std::vector<nwIQoSNetStack*> stacks;
  const auto hold = BottomUp(&stacks);
  for (nwIQoSNetStack* layer : stacks) {
    // A layer that returns false holds the news back from those above it; it can pass it on later
    // through LayerConnected.
    if (!layer->OnConnected()) break;
  }
  // Sends whatever was queued while the connection was still pending.
  if (!SendPump()) RequestClose();
}

// Marking the address and closing wait for the deferred event. Only the unreachable case also
// tells the layers directly, from the bottom up until one returns false.
void cpCQoSContext::OnConnectFailed(bool unreachable) {
  state_ = kQoSStateFailed;
  StopConnectTimer();
  if (socket_) PostEvent(kQoSEventConnectFailed);
  if (unreachable) {
    std::vector<nwIQoSNetStack*> stacks;
    const auto hold = BottomUp(&stacks);
    for (nwIQoSNetStack* layer : stacks) {
      if (!layer->OnConnectFailed()) break;
    }
  }
}

// Each code pushed is matched by one posted message, and OnDeferredEvent takes one code per
// message, in order. Without a socket nothing could bring the message back, so the code is
// dropped; a RequestClose after Close therefore does nothing.
void cpCQoSContext::PostEvent(uint32_t code) {
  if (!socket_) return;
  deferred_.push_back(code);
  cpSocketPostDeferred(socket_);
}

void cpCQoSContext::OnDeferredEvent(cpSocketRecord* record) {
  // The record is compared by address, so a message that outlived its socket does not touch the
  // queue.
  if (!record || record != socket_ || deferred_.empty()) return;
  const uint32_t code = deferred_.front();
  deferred_.pop_front();
  // The layers' handlers or Close may release the last other reference.
  tvSmartPtr<cpCQoSContext> self(this);
  if (code == kQoSEventIdleTimeout) {
    // A read since the event was posted cancels it.
    if (idleSeconds_ < idleLimit_ || !(eventMask_ & kQoSEventIdleTimeout)) return;
    MarkAddressBad();
    // Idle seconds count from the start, so a pending connect can see this too;
    // its own timer says why it failed.
    if (connected_) {
      const std::string text = "nothing received for " + std::to_string(idleLimit_) + " s";
      SetFailureReason(kQoSFailureReceiveTimedOut, text.c_str());
    }
  } else if (code == kQoSEventConnectFailed) {
    // A connection that came up after the event was posted makes it stale, and its address must
    // not be marked bad.
    if (!(eventMask_ & kQoSEventConnectFailed) || connected_) return;
    MarkAddressBad();
  }
  if (eventMask_ & code) RaiseEvent(static_cast<int32_t>(code));
  // These two codes end the connection; for a close request this holds even when the mask hides
  // the event from the layers. An idle timeout is only raised, which leaves the decision to the
  // layers.
  if (code == kQoSEventConnectFailed || code == kQoSEventCloseRequested) Close();
}

void cpCQoSContext::RaiseEvent(int32_t code) {
  std::vector<nwIQoSNetStack*> stacks;
  const auto hold = BottomUp(&stacks);
  for (nwIQoSNetStack* layer : stacks) {
    if (!layer->OnEvent(code, 0)) break;
  }
}

// The stacks are bare pointers, kept valid by the returned references, so the caller must hold the
// result until its walk is over. A layer added during the walk is not visited.
std::vector<tvSmartPtr<>> cpCQoSContext::BottomUp(std::vector<nwIQoSNetStack*>* stacks) const {
  std::vector<tvSmartPtr<>> refs;
  refs.reserve(layers_.size());
  stacks->reserve(layers_.size());
  for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) {
    refs.push_back(it->object);
    stacks->push_back(it->stack);
  }
  return refs;
}

int32_t cpCQoSContext::IndexOf(const nwIQoSNetStack* layer) const {
  for (size_t i = 0; i < layers_.size(); ++i) {
    if (layers_[i].stack == layer) return static_cast<int32_t>(i);
  }
  return -1;
}

// Bytes sent on a failed or closing connection are discarded and still report ST_CP_OK. A write
// failure is not returned either; it shows up as a deferred close.
tvStatus cpCQoSContext::Send(std::span<const uint8_t> bytes) {
  if (state_ == kQoSStateFailed || state_ == kQoSStateClosing || state_ == kQoSStateClosed) return ST_CP_OK;
  if (bytes.empty()) return ST_CP_OK;
  queue_.push_back(cpSendBuffer::Copy(bytes.data(), static_cast<uint32_t>(bytes.size())));
  AdvanceQueue();
  if (!SendPump()) RequestClose();
  return ST_CP_OK;
}

// Fills current_ from the queue when it is empty. A layer may call Send from inside the event and
// so come back here, which is why both conditions are tested again afterwards.
void cpCQoSContext::AdvanceQueue() {
  if (!current_.Empty()) return;
  if (queue_.empty() && (eventMask_ & kQoSEventSendQueueEmpty)) RaiseEvent(kQoSEventSendQueueEmpty);
  // A layer reacting to the event may have queued bytes and started them already.
  if (!current_.Empty() || queue_.empty()) return;
  current_ = std::move(queue_.front());
  queue_.pop_front();
}

// False means that a send step failed. Having nothing to send, or not being allowed to send yet,
// counts as success.
bool cpCQoSContext::SendPump() {
  if (!socket_ || current_.Empty() || !action_) return true;
  // Nothing goes out before the connection is up, and the pump never re-enters
  // itself (kQoSStateSending while it runs).
  if (state_ != kQoSStateConnected && state_ != kQoSStateReceiving && state_ != kQoSStateIdle) return true;
  state_ = kQoSStateSending;
  bool result = true;
  while (!current_.Empty()) {
    uint32_t sent = 0;
    result = action_->SendStep(&sent);
    if (eventMask_ & kQoSEventMeterSend) sendMeter_.Count(sent);
    if (current_.offset >= current_.length) current_ = cpSendBuffer{};
    // Bytes left after a successful step mean that no more can go now; the offset is kept and a
    // later pump goes on from there.
    if (!result || !current_.Empty()) break;
    AdvanceQueue();
  }
  // A layer reacting to the empty queue may have closed the connection, and that newer state must
  // not be overwritten with idle.
  if (state_ == kQoSStateSending) state_ = kQoSStateIdle;
  // The callers close the connection on a failed send.
  if (!result) SetFailureReason(kQoSFailureConnectionLost, "connection lost while sending");
  return result;
}

void cpCQoSContext::OnWritable() {
  AdvanceQueue();
  // Closing is deferred here, so the event handler does not lose its socket while it is still
  // running.
  if (!SendPump()) RequestClose();
}

void cpCQoSContext::OnReadable() {
  if (!socket_) return;
  if (state_ != kQoSStateConnected && state_ != kQoSStateSending && state_ != kQoSStateIdle) return;
  // A readable event counts as activity even if the action then reads nothing, for instance
  // because its budget is spent.
  idleSeconds_ = 0;
  state_ = kQoSStateReceiving;
  const int32_t n = action_ ? action_->ReceiveStep() : 0;
  if (n > 0 && (eventMask_ & kQoSEventMeterReceive)) receiveMeter_.Count(static_cast<uint32_t>(n));
  // Restored only if nothing else changed the state during the step.
  if (state_ == kQoSStateReceiving) state_ = kQoSStateIdle;
  if (n > 0) Deliver();
}

void cpCQoSContext::Deliver() {
  if (state_ == kQoSStateClosing || state_ == kQoSStateClosed) return;
  tvSmartPtr<cpCQoSContext> self(this);
  // The dispatcher serves a connection that has no layers yet. One of its handlers may add some;
  // the dispatcher is then dropped and the remaining bytes go to the new bottom layer further down
  // in this same call.
  if (layers_.empty() && dispatcher_) {
    // The local reference keeps the dispatcher alive through its own call, even if a handler makes
    // the context let go of it.
    tvSmartPtr<nwIStreamDispatcher> dispatcher = dispatcher_;
    int32_t consumed = 0;
    dispatcher->Dispatch(receive_.data.get(), static_cast<int32_t>(receive_.length), &consumed);
    // A negative count reports an error, and one larger than the buffer cannot be true; both close
    // the connection before Consume uses the number. With 1000 bytes buffered and 960 consumed, 40
    // stay in front of the next read.
    if (consumed < 0 || static_cast<uint32_t>(consumed) > receive_.length) {
      Close();
      return;
    }
    // Frames handed out are gone; only an incomplete one waits for more bytes.
    receive_.Consume(static_cast<uint32_t>(consumed));
    if (!layers_.empty()) dispatcher_.reset();
  }
  if (!layers_.empty() && receive_.length > 0) {
    const LayerEntry& bottom = layers_.back();
    // The entry is a reference into layers_, which moves if OnReceive adds a layer. The object and
    // its pointer are therefore copied out before the call.
    tvSmartPtr<> hold = bottom.object;
    nwIQoSNetStack* layer = bottom.stack;
    const int32_t consumed = layer->OnReceive(receive_.data.get(), static_cast<int32_t>(receive_.length));
    if (state_ == kQoSStateClosing || state_ == kQoSStateClosed) {
      // Closed from inside its own delivery (an owner that wanted only the head):
      // nothing reads the rest, and the closed context may wait seconds for the
      // deferred release, so its buffer (up to a mebibyte) goes now.
      receive_.Clear();
      return;
    }
    if (consumed < 0 || static_cast<uint32_t>(consumed) > receive_.length) {
      Close();
      return;
    }
    receive_.Consume(static_cast<uint32_t>(consumed));
  }
  // A full buffer that nobody takes from can never make progress.
  if (receive_.length >= cpCQoSContextAction::kReceiveBufferLimit) Close();
}

tvStatus cpCQoSContext::Close() {
  if (state_ == kQoSStateNew || state_ == kQoSStateClosing || state_ == kQoSStateClosed) return ST_CP_OK;
  // Unregistering drops the socket manager's reference, which may be the last.
  tvSmartPtr<cpCQoSContext> self(this);
  StopConnectTimer();
  // Set before anything is called, so a nested Close returns at once, Send discards its bytes and
  // Deliver stops.
  state_ = kQoSStateClosing;
  // The member is cleared first because the record is freed below; code that runs meanwhile sees
  // no socket instead of a dangling one.
  if (cpSocketRecord* socket = std::exchange(socket_, nullptr)) {
    if (cpCQoS* manager = cpCQoS::Instance()) {
      manager->Unregister(this, socket);
    } else {
      cpSocketClose(socket);
    }
  }
  std::vector<nwIQoSNetStack*> stacks;
  const auto hold = BottomUp(&stacks);
  // The walk ignores results, unlike the other walks: each layer must learn of the close. The
  // layers stay in the array until the context is destroyed.
  for (nwIQoSNetStack* layer : stacks) layer->OnClosed();
  state_ = kQoSStateClosed;
  return ST_CP_OK;
}

tvStatus cpCQoSContext::RequestClose() {
  PostEvent(kQoSEventCloseRequested);
  return ST_CP_OK;
}

void cpCQoSContext::OnSecondTick() {
  ++secondsAlive_;
  const int32_t before = idleSeconds_++;
  // Testing for equality posts the event once per quiet stretch instead of every second. With a
  // limit of 60, the 61st tick without a read finds 60 and posts; the next read sets the count
  // back to 0.
  if (before == idleLimit_ && (eventMask_ & kQoSEventIdleTimeout)) PostEvent(kQoSEventIdleTimeout);
}

void cpCQoSContext::OnSliceTick() {
  if (!action_) return;
  // The budget is renewed before the socket is resumed, otherwise the resumed socket would stop
  // again at once.
  action_->Refresh();
  // Both flags are taken: one left set would hold its direction back for
  // another slice after the re-arm.
  const bool receiveBlocked = action_->TakeReceiveBlocked();
  const bool sendBlocked = action_->TakeSendBlocked();
  if (receiveBlocked || sendBlocked) ResumeIo();
}

tvStatus cpCQoSContext::ResumeIo() {
  if (!socket_) return ST_CP_FAIL;
  return cpSocketRearm(socket_);
}

// Passes bytes one step down. With two layers, the one at index 0 writes into index 1, and index
// 1, being the bottom, goes to Send. Bytes from a layer that is not in the array are dropped with
// ST_CP_OK.
tvStatus cpCQoSContext::SendFromLayer(nwIQoSNetStack* layer, std::span<const uint8_t> bytes) {
  const int32_t index = IndexOf(layer);
  if (index < 0) return ST_CP_OK;
  if (index == static_cast<int32_t>(layers_.size()) - 1) return Send(bytes);
  const LayerEntry& below = layers_[static_cast<size_t>(index) + 1];
  tvSmartPtr<> hold = below.object;
  nwIQoSNetStack* next = below.stack;
  return next->Write(bytes);
}

// Passes bytes one step up and returns how many the layer above consumed. The top layer has nobody
// above it, so the answer is 0, as it is for an unknown layer.
int32_t cpCQoSContext::LayerReceived(nwIQoSNetStack* layer, const uint8_t* data, int32_t length) {
  const int32_t index = IndexOf(layer);
  if (index <= 0) return 0;
  const LayerEntry& above = layers_[static_cast<size_t>(index) - 1];
  tvSmartPtr<> hold = above.object;
  nwIQoSNetStack* next = above.stack;
  return next->OnReceive(data, length);
}

// Tells just the next layer up and ignores its answer; that layer calls this itself when those
// above it may know.
tvStatus cpCQoSContext::LayerConnected(nwIQoSNetStack* layer) {
  const int32_t index = IndexOf(layer);
  if (index < 0) return ST_CP_FAIL;
  if (index == 0) return ST_CP_OK;
  const LayerEntry& above = layers_[static_cast<size_t>(index) - 1];
  tvSmartPtr<> hold = above.object;
  nwIQoSNetStack* next = above.stack;
  next->OnConnected();
  return ST_CP_OK;
}

tvStatus cpCQoSContext::AddLayer(int32_t classId, bool atEnd) {
  tvSmartPtr<> layer;
  if (!layer.CreateInstance(classId)) return ST_CP_FAIL;
  return InsertLayer(layer.get(), classId, atEnd);
}

// The end of the array is the socket side, the beginning the owner's side. The layer's owner
// pointer is uncounted, which is why the destructor clears it. A layer added to a live connection
// gets no OnConnected from here.
tvStatus cpCQoSContext::InsertLayer(tvIUnknown* layer, int32_t classId, bool atEnd) {
  if (!layer) return ST_CP_FAIL;
  void* stack = nullptr;
  if (layer->QueryInterface(IID_nwIQoSNetStack, &stack) < 0 || !stack) return ST_CP_FAIL;
  LayerEntry entry{tvSmartPtr<>(layer), static_cast<nwIQoSNetStack*>(stack), classId};
  entry.stack->SetOwner(this);
  layers_.insert(atEnd ? layers_.end() : layers_.begin(), std::move(entry));
  return ST_CP_OK;
}

// Searches from the top, so the uppermost of two layers with the same class is found. The pointer
// carries no reference for the caller.
tvStatus cpCQoSContext::FindLayer(int32_t classId, tvIUnknown** layer) {
  for (const LayerEntry& entry : layers_) {
    if (entry.classId == classId) {
      if (layer) *layer = entry.object.get();
      return ST_CP_OK;
    }
  }
  if (layer) *layer = nullptr;
  return ST_CP_FAIL;
}

tvIUnknown* cpCQoSContext::GetTopLayer() { return layers_.empty() ? nullptr : layers_.front().object.get(); }

// The dispatcher is created on the first registration. Deliver uses it only while there are no
// layers.
tvStatus cpCQoSContext::RegisterStreamHandler(uint16_t channel, uint32_t command, nwFramedHandler handler,
                                              void* userData) {
  if (!dispatcher_ && !dispatcher_.CreateInstance(CID_nwCStreamDispatcher)) return ST_CP_FAIL;
  return dispatcher_->RegisterFramed(channel, command, handler, userData);
}

tvStatus cpCQoSContext::SetPeerAddress(const sys::SocketAddress& address) {
  peer_ = address;
  return ST_CP_OK;
}

tvStatus cpCQoSContext::GetPeerAddress(const sys::SocketAddress** address) {
  if (!address) return ST_CP_FAIL;
  *address = &peer_;
  return ST_CP_OK;
}

// Gives the whole current buffer including the part already written, not just the remainder. The
// pointer is good until the pump finishes that buffer.
tvStatus cpCQoSContext::GetSendBuffer(const uint8_t** data, uint32_t* length) {
  if (data) *data = current_.data.get();
  if (length) *length = current_.length;
  return ST_CP_OK;
}

tvStatus cpCQoSContext::GetReceiveRate(uint32_t* bytesPerSecond) {
  if (!(eventMask_ & kQoSEventMeterReceive) || !bytesPerSecond) return ST_CP_FAIL;
  *bytesPerSecond = receiveMeter_.TakeRate();
  return ST_CP_OK;
}

tvStatus cpCQoSContext::GetSendRate(uint32_t* bytesPerSecond) {
  if (!(eventMask_ & kQoSEventMeterSend) || !bytesPerSecond) return ST_CP_FAIL;
  *bytesPerSecond = sendMeter_.TakeRate();
  return ST_CP_OK;
}

tvStatus cpCQoSContext::Reserved() { return ST_CP_OK; }

// Counts the waiting buffers only; what is left of the one being written is not included.
tvStatus cpCQoSContext::GetPendingSendBytes(uint32_t* bytes) {
  if (!bytes) return ST_CP_FAIL;
  uint64_t total = 0;
  for (const cpSendBuffer& b : queue_) total += b.Remaining();
  *bytes = static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
  return ST_CP_OK;
}

tvStatus cpCQoSContext::GetHostName(const char** name) {
  if (!name) return ST_CP_FAIL;
  *name = hostName_;
  return ST_CP_OK;
}

tvStatus cpCQoSContext::SetHostName(const char* name) {
  if (!name) return ST_CP_FAIL;
  // Longer names are cut to the buffer; such a name cannot have been resolved.
  const size_t n = std::min(std::strlen(name), kHostNameSize - 1);
  std::memcpy(hostName_, name, n);
  hostName_[n] = '\0';
  return ST_CP_OK;
}

// Needs a host name as well as a peer address and port, so a connection made without a name leaves
// the address cache alone. The global functions are called with a leading :: because the members
// of the same name would hide them.
tvStatus cpCQoSContext::MarkAddress(bool good) {
  if (hostName_[0] == '\0' || peer_.address == 0 || peer_.port == 0) return ST_CP_FAIL;
  if (good) {
    ::MarkAddressGood(hostName_, peer_.port, peer_.address);
  } else {
    ::MarkAddressBad(hostName_, peer_.port, peer_.address);
  }
  return ST_CP_OK;
}

tvStatus cpCQoSContext::MarkAddressGood() { return MarkAddress(true); }

tvStatus cpCQoSContext::MarkAddressBad() { return MarkAddress(false); }

// The first reason wins: after a connect timeout, a later connection loss does not replace it and
// gets ST_CP_FAIL. Null or empty text is replaced by the standard words.
tvStatus cpCQoSContext::SetFailureReason(int32_t reason, const char* text) {
  if (reason == kQoSFailureNone || failureReason_ != kQoSFailureNone) return ST_CP_FAIL;
  failureReason_ = reason;
  failureText_ = text && text[0] ? text : cpFailureReasonWords(reason);
  return ST_CP_OK;
}

// The text belongs to the context. Once a reason is stored it no longer changes, so the pointer
// then stays valid for the context's lifetime.
tvStatus cpCQoSContext::GetFailureReason(int32_t* reason, const char** text) {
  if (reason) *reason = failureReason_;
  if (text) *text = failureText_.c_str();
  return ST_CP_OK;
}
