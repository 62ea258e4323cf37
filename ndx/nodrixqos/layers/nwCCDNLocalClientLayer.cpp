/*
 * Turns typed engine records into framed commands and incoming frames back into listener events.
 * Each sender checks its pointer where it takes one, then goes through SendRecord, which sizes the
 * body, fills it and frames it. Incoming bytes enter at OnReceive, the inherited dispatcher hands
 * each registered frame to OnMessageFrame, and HandleMessage parses it and raises the event. Since
 * the frame handler returns nothing, malformed_ carries a parse failure back to OnReceive, which
 * then returns a negative count.
 */
#include "ndx/nodrixqos/layers/nwCCDNLocalClientLayer.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ndx/nodrixqos/core/tvSmartPtr.h"
#include "ndx/nodrixqos/layers/nwEngineBody.h"

using namespace nwengine;

namespace {

// The largest body whose frame length still fits the header's 32-bit field.
constexpr uint64_t kMaxBody = UINT32_MAX - 64u;

}  // namespace

nwCCDNLocalClientLayer::nwCCDNLocalClientLayer() { RegisterHandlers(); }

bool nwCCDNLocalClientLayer::RegisterHandlers() {
  // This list and the switch in HandleMessage must stay in step. A command registered here without
  // a case there makes HandleMessage return false, which ends the connection.
  for (uint32_t command : {kMessageJobAccepted, kMessageProgress, kMessageJobFinished, kMessageFileDone,
                           kMessageNotice, kMessageNetworkLost, kMessageNetworkBack, kMessageJobFailed,
                           kMessageFileDoneDetail, kMessageResumeQuestion, kMessageState}) {
    dispatcher_.RegisterFramed(kChannel, command, &nwCCDNLocalClientLayer::OnMessageFrame, this);
  }
  return true;
}

tvStatus nwCCDNLocalClientLayer::SetEventListener(nwICDNLocalClientEventListener* listener, uint32_t context) {
  listener_ = listener;
  context_ = context;
  return ST_NW_OK;
}

// BodySize and FillBody are picked by the record's type, so a new command needs both for its
// record, and they must agree on the size: FillBody writes into a frame allocated for exactly what
// BodySize returned.
template <class R>
tvStatus nwCCDNLocalClientLayer::SendRecord(uint16_t command, const R& record) {
  const uint64_t size = BodySize(record);
  // Tested while the size still has 64 bits. After the cast, a body of 2^32 + 10 bytes would look
  // like one of 10 and FillBody would write past the frame.
  if (size > kMaxBody) return ST_NW_FAIL;
  uint8_t* body = AllocateFrame(static_cast<uint32_t>(size));
  FillBody(body, record);
  return SendFrame(command, body, static_cast<uint32_t>(size), ChannelOf(command));
}

tvStatus nwCCDNLocalClientLayer::SendSpeedMode(const nwEngineSpeedMode* record) {
  return record ? SendRecord(kCommandSpeedMode, *record) : ST_NW_FAIL;
}

tvStatus nwCCDNLocalClientLayer::SendJobCode(const nwEngineJobCode* record) {
  return record ? SendRecord(kCommandJobCode, *record) : ST_NW_FAIL;
}

uint64_t nwCCDNLocalClientLayer::FileListBodySize(const nwEngineFileList& list) { return BodySize(list); }

tvStatus nwCCDNLocalClientLayer::SendFileList(const nwEngineFileList* record) {
  // An empty list may come without an array. A count above zero promises items, so a null array is
  // refused before they are read.
  if (!record || (record->header.fileCount > 0 && !record->items)) return ST_NW_FAIL;
  return SendRecord(kCommandFileList, *record);
}

tvStatus nwCCDNLocalClientLayer::SendFileListBegin(const nwEngineListHeader* record) {
  return record ? SendRecord(kCommandFileListBegin, *record) : ST_NW_FAIL;
}

tvStatus nwCCDNLocalClientLayer::SendFileEntry(const nwEngineFileEntry* record) {
  // The length field has 16 bits: a longer URL cannot be told to the engine.
  if (!record || urlLength(record->url) > kMaxEntryUrl) return ST_NW_FAIL;
  return SendRecord(kCommandFileEntry, *record);
}

tvStatus nwCCDNLocalClientLayer::SendFileListEnd(const nwEngineJobRef* record) {
  return record ? SendRecord(kCommandFileListEnd, *record) : ST_NW_FAIL;
}

tvStatus nwCCDNLocalClientLayer::SendStopJob(const nwEngineStopJob* record) {
  return record ? SendRecord(kCommandStopJob, *record) : ST_NW_FAIL;
}

tvStatus nwCCDNLocalClientLayer::SendEngineString(const nwEngineString* record) {
  return record ? SendRecord(kCommandEngineString, *record) : ST_NW_FAIL;
}

tvStatus nwCCDNLocalClientLayer::SendJobFlag(const nwEngineJobFlag* record) {
  return record ? SendRecord(kCommandJobFlag, *record) : ST_NW_FAIL;
}

tvStatus nwCCDNLocalClientLayer::SendUseEngine(const nwEngineJobRef* record) {
  return record ? SendRecord(kCommandUseEngine, *record) : ST_NW_FAIL;
}

tvStatus nwCCDNLocalClientLayer::SendResumeAnswer(const nwEngineResumeAnswer* record) {
  return record ? SendRecord(kCommandResumeAnswer, *record) : ST_NW_FAIL;
}

// The request has no caller data, so a default record goes through the same path as the others.
tvStatus nwCCDNLocalClientLayer::SendStateRequest() { return SendRecord(kCommandStateRequest, nwEngineStateRequest{}); }

bool nwCCDNLocalClientLayer::OnConnected() {
  if (nwICDNLocalClientEventListener* l = listener_) l->OnEngineConnected(context_);
  return true;
}

// The listener stays set after the close, so it must outlive this layer or be cleared through
// SetEventListener.
void nwCCDNLocalClientLayer::OnClosedHook() {
  if (nwICDNLocalClientEventListener* l = listener_) l->OnEngineClosed(context_);
}

bool nwCCDNLocalClientLayer::OnConnectTimeout() {
  if (nwICDNLocalClientEventListener* l = listener_) l->OnEngineConnectTimeout(context_);
  return true;
}

int32_t nwCCDNLocalClientLayer::OnReceive(const uint8_t* data, int32_t length) {
  // The listener may let go of the connection, and with it this layer.
  tvSmartPtr<> hold(Public());
  // Cleared for each delivery, so that the result below speaks only of the frames handled in this
  // call.
  malformed_ = false;
  const int32_t consumed = nwCApplicationStack::OnReceive(data, length);
  return malformed_ ? -1 : consumed;
}

void nwCCDNLocalClientLayer::OnMessageFrame(const uint8_t* body, uint32_t length, void* self) {
  auto* layer = static_cast<nwCCDNLocalClientLayer*>(self);
  // The handler receives the body alone, so the command is read from the header the dispatcher
  // holds for the current frame.
  const uint16_t command = nwFrameHeader::Read(layer->dispatcher_.Header()).command;
  if (layer->HandleMessage(command, body, length)) return;
  // Nothing after a broken message is delivered: the connection closes.
  layer->malformed_ = true;
  layer->dispatcher_.Stop();
}

namespace {

// Reads the body into a record of R and, when it is whole, raises the event.
template <class R, class Raise>
bool deliver(const uint8_t* body, uint32_t length, Raise raise) {
  // The storage and the record live only until this function returns. A listener that wants to
  // keep anything behind the pointer it gets must copy it during the event.
  Storage storage;
  R m;
  // The event is raised only after a successful read, so the listener never sees a half-filled
  // record.
  if (!ReadBody(body, length, &m, storage)) return false;
  raise(m);
  return true;
}

}  // namespace

// The result tells whether the message was known and well formed, not whether anyone heard it.
// Without a listener the body is still parsed, and a short one still closes the connection.
bool nwCCDNLocalClientLayer::HandleMessage(uint32_t command, const uint8_t* body, uint32_t length) {
  // Listener and context are taken once, so both events of a state message go to the same pair
  // even if the first event sets another listener.
  nwICDNLocalClientEventListener* l = listener_;
  const uint32_t c = context_;
  switch (command) {
    case kMessageJobAccepted:
      return deliver<nwEngineJobAccepted>(body, length, [&](auto& m) { if (l) l->OnEngineJobAccepted(&m, c); });
    case kMessageProgress:
      return deliver<nwEngineProgress>(body, length, [&](auto& m) { if (l) l->OnEngineProgress(&m, c); });
    case kMessageJobFinished:
      return deliver<nwEngineJobFinished>(body, length, [&](auto& m) { if (l) l->OnEngineJobFinished(&m, c); });
    case kMessageFileDone:
      return deliver<nwEngineFileDone>(body, length, [&](auto& m) { if (l) l->OnEngineFileDone(&m, c); });
    case kMessageNotice:
      return deliver<nwEngineNotice>(body, length, [&](auto& m) { if (l) l->OnEngineNotice(&m, c); });
    case kMessageNetworkLost:
      return deliver<nwEngineNetworkNotice>(body, length, [&](auto& m) { if (l) l->OnEngineNetworkLost(&m, c); });
    case kMessageNetworkBack:
      return deliver<nwEngineNetworkNotice>(body, length, [&](auto& m) { if (l) l->OnEngineNetworkBack(&m, c); });
    case kMessageJobFailed:
      return deliver<nwEngineJobFailed>(body, length, [&](auto& m) { if (l) l->OnEngineJobFailed(&m, c); });
    case kMessageFileDoneDetail:
      return deliver<nwEngineFileDoneDetail>(body, length,
                                             [&](auto& m) { if (l) l->OnEngineFileDoneDetail(&m, c); });
    case kMessageResumeQuestion:
      return deliver<nwEngineResumeQuestion>(body, length,
                                             [&](auto& m) { if (l) l->OnEngineResumeQuestion(m.jobId); });
    case kMessageState:
      // One message can raise two events, the state first. With jobCount 3 the listener gets
      // OnEngineState and then OnEngineTransfers with 3 entries; with jobCount 0 it gets the state
      // only.
      return deliver<nwEngineState>(body, length, [&](auto& m) {
        if (!l) return;
        l->OnEngineState(m.state, c);
        // Older engines send the state alone; newer ones add what each job moved.
        if (m.jobCount != 0) l->OnEngineTransfers(m.jobs, m.jobCount, c);
      });
    default:
      return false;
  }
}
