#include "ndx/nodrixqos/layers/nwCCDNLocalClientLayer.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ndx/nodrixqos/core/tvSmartPtr.h"
#include "ndx/nodrixqos/layers/nwEngineBody.h"

namespace {

// The largest body whose frame length still fits the header's 32-bit field.
constexpr uint64_t kMaxBody = UINT32_MAX - 64u;
using nwengine::BodyReader;
using nwengine::BodyWriter;
using nwengine::kMaxEntryUrl;
using nwengine::kProgressHeaderSize;
using nwengine::kProgressItemSize;
using nwengine::kTrailerSize;
using nwengine::urlLength;

void writeListHeader(BodyWriter& w, const nwEngineListHeader& h) {
  w.u32(h.jobId);
  w.u32(h.fileCount);
  w.text(h.key, kEngineKeySize);
}

}  // namespace

nwCCDNLocalClientLayer::nwCCDNLocalClientLayer() { RegisterHandlers(); }

bool nwCCDNLocalClientLayer::RegisterHandlers() {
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

tvStatus nwCCDNLocalClientLayer::SendSpeedMode(const nwEngineSpeedMode* record) {
  if (!record) return ST_NW_FAIL;
  constexpr uint32_t size = 17;  // the mode, then 16 zero bytes
  uint8_t* body = AllocateFrame(size);
  BodyWriter(body).u8(record->mode);
  return SendFrame(kCommandSpeedMode, body, size, kChannel);
}

tvStatus nwCCDNLocalClientLayer::SendJobCode(const nwEngineJobCode* record) {
  if (!record) return ST_NW_FAIL;
  uint8_t* body = AllocateFrame(kEngineJobCodeSize);
  BodyWriter(body).text(record->code, kEngineJobCodeSize);
  return SendFrame(kCommandJobCode, body, kEngineJobCodeSize, kChannel);
}

uint64_t nwCCDNLocalClientLayer::FileListBodySize(const nwEngineFileList& list) {
  uint64_t size = kListHeaderSize;
  for (uint32_t i = 0; i < list.header.fileCount && list.items; ++i) {
    size += kListItemSize + urlLength(list.items[i].url);
  }
  return size;
}

tvStatus nwCCDNLocalClientLayer::SendFileList(const nwEngineFileList* record) {
  if (!record || (record->header.fileCount > 0 && !record->items)) return ST_NW_FAIL;
  const uint64_t size = FileListBodySize(*record);
  if (size > kMaxBody) return ST_NW_FAIL;
  uint8_t* body = AllocateFrame(static_cast<uint32_t>(size));
  BodyWriter w(body);
  writeListHeader(w, record->header);
  for (uint32_t i = 0; i < record->header.fileCount; ++i) {
    const nwEngineListItem& item = record->items[i];
    w.u8(item.option1);
    w.u8(item.option2);
    w.i64(item.size);
    w.text(item.folder, kEnginePathSize);
    w.text(item.name, kEnginePathSize);
    // The URL and its terminator (the body is zero-filled).
    w.bytes(item.url, urlLength(item.url));
    w.skip(1);
  }
  return SendFrame(kCommandFileList, body, static_cast<uint32_t>(size), kListChannel);
}

tvStatus nwCCDNLocalClientLayer::SendFileListBegin(const nwEngineListHeader* record) {
  if (!record) return ST_NW_FAIL;
  uint8_t* body = AllocateFrame(kListHeaderSize);
  BodyWriter w(body);
  writeListHeader(w, *record);
  return SendFrame(kCommandFileListBegin, body, kListHeaderSize, kChannel);
}

tvStatus nwCCDNLocalClientLayer::SendFileEntry(const nwEngineFileEntry* record) {
  if (!record) return ST_NW_FAIL;
  const size_t url = urlLength(record->url);
  // The length field has 16 bits: a longer URL cannot be told to the engine.
  if (url > kMaxEntryUrl) return ST_NW_FAIL;
  const auto size = static_cast<uint32_t>(kFileEntrySize + url);
  uint8_t* body = AllocateFrame(size);
  BodyWriter w(body);
  w.u32(record->jobId);
  w.u32(record->index);
  w.u8(record->option1);
  w.u8(record->option2);
  w.i64(record->size);
  w.text(record->folder, kEnginePathSize);
  w.text(record->name, kEnginePathSize);
  w.u16(static_cast<uint16_t>(url));
  w.bytes(record->url, url);
  return SendFrame(kCommandFileEntry, body, size, kChannel);
}

tvStatus nwCCDNLocalClientLayer::SendFileListEnd(const nwEngineJobRef* record) {
  if (!record) return ST_NW_FAIL;
  uint8_t* body = AllocateFrame(4);
  BodyWriter(body).u32(record->jobId);
  return SendFrame(kCommandFileListEnd, body, 4, kChannel);
}

tvStatus nwCCDNLocalClientLayer::SendStopJob(const nwEngineStopJob* record) {
  if (!record) return ST_NW_FAIL;
  uint8_t* body = AllocateFrame(8);
  BodyWriter w(body);
  w.u32(record->jobId);
  w.u32(record->engineJobId);
  return SendFrame(kCommandStopJob, body, 8, kChannel);
}

tvStatus nwCCDNLocalClientLayer::SendEngineString(const nwEngineString* record) {
  if (!record) return ST_NW_FAIL;
  uint8_t* body = AllocateFrame(kEnginePathSize);
  BodyWriter(body).text(record->text, kEnginePathSize);
  return SendFrame(kCommandEngineString, body, kEnginePathSize, kChannel);
}

tvStatus nwCCDNLocalClientLayer::SendJobFlag(const nwEngineJobFlag* record) {
  if (!record) return ST_NW_FAIL;
  uint8_t* body = AllocateFrame(9);
  BodyWriter w(body);
  w.u32(record->jobId);
  w.u32(record->engineJobId);
  w.u8(record->value);
  return SendFrame(kCommandJobFlag, body, 9, kChannel);
}

tvStatus nwCCDNLocalClientLayer::SendUseEngine(const nwEngineJobRef* record) {
  if (!record) return ST_NW_FAIL;
  uint8_t* body = AllocateFrame(4);
  BodyWriter(body).u32(record->jobId);
  return SendFrame(kCommandUseEngine, body, 4, kChannel);
}

tvStatus nwCCDNLocalClientLayer::SendResumeAnswer(const nwEngineResumeAnswer* record) {
  if (!record) return ST_NW_FAIL;
  uint8_t* body = AllocateFrame(10);
  BodyWriter w(body);
  w.u32(record->engineJobId);
  w.u32(record->jobId);
  w.u8(record->resume);
  w.u8(record->applyToAll);
  return SendFrame(kCommandResumeAnswer, body, 10, kChannel);
}

tvStatus nwCCDNLocalClientLayer::SendStateRequest() {
  // No fields: the two zero bytes are the padding of the 16-byte frame.
  uint8_t* body = AllocateFrame(2);
  return SendFrame(kCommandStateRequest, body, 2, kChannel);
}

bool nwCCDNLocalClientLayer::OnConnected() {
  if (nwICDNLocalClientEventListener* l = listener_) l->OnEngineConnected(context_);
  return true;
}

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
  malformed_ = false;
  const int32_t consumed = nwCApplicationStack::OnReceive(data, length);
  return malformed_ ? -1 : consumed;
}

void nwCCDNLocalClientLayer::OnMessageFrame(const uint8_t* body, uint32_t length, void* self) {
  auto* layer = static_cast<nwCCDNLocalClientLayer*>(self);
  const uint8_t* header = layer->dispatcher_.Header();
  const uint32_t command = header[2] | (static_cast<uint32_t>(header[3]) << 8);
  if (layer->HandleMessage(command, body, length)) return;
  // Nothing after a broken message is delivered: the connection closes.
  layer->malformed_ = true;
  layer->dispatcher_.Stop();
}

bool nwCCDNLocalClientLayer::HandleMessage(uint32_t command, const uint8_t* body, uint32_t length) {
  BodyReader r(body, length);
  std::string scratch;
  nwICDNLocalClientEventListener* l = listener_;
  switch (command) {
    case kMessageJobAccepted: {
      nwEngineJobAccepted m;
      m.jobId = r.u32();
      m.engineJobId = r.u32();
      m.fileCount = r.u32();
      m.totalSize = r.i64();
      if (!r.ok()) return false;
      if (l) l->OnEngineJobAccepted(&m, context_);
      return true;
    }
    case kMessageProgress: {
      nwEngineProgress m;
      m.jobId = r.u32();
      m.engineJobId = r.u32();
      m.unused8 = r.u32();
      m.fileCount = r.u32();
      m.filesDone = r.u32();
      m.totalBytes = r.i64();
      m.doneBytes = r.i64();
      m.speedSample = r.u32();
      m.unused40 = r.u32();
      m.elapsedSeconds = r.i64();
      r.bytes(m.unused52, sizeof m.unused52);
      m.entryCount = r.u32();
      if (!r.ok()) return false;
      // Each item takes at least its fixed bytes and a terminator: a count the
      // body cannot hold is refused before anything is allocated for it.
      if (static_cast<uint64_t>(m.entryCount) * (kProgressItemSize + 1) > r.left() + uint64_t{1}) return false;
      std::vector<nwEngineProgressItem> items(m.entryCount);
      std::vector<std::string> texts(m.entryCount);
      for (uint32_t i = 0; i < m.entryCount; ++i) {
        nwEngineProgressItem& item = items[i];
        r.bytes(item.unused0, sizeof item.unused0);
        item.fileSize = r.i64();
        item.fileDone = r.i64();
        item.speedSample = r.u32();
        r.bytes(item.unused53, sizeof item.unused53);
        if (!r.ok()) return false;
        item.text = r.text(texts[i]);
      }
      m.items = items.empty() ? nullptr : items.data();
      if (l) l->OnEngineProgress(&m, context_);
      return true;
    }
    case kMessageJobFinished: {
      nwEngineJobFinished m;
      m.jobId = r.u32();
      m.engineJobId = r.u32();
      m.unused8 = r.u32();
      m.filesDone = r.u32();
      m.result = r.u32();
      if (!r.ok()) return false;
      if (l) l->OnEngineJobFinished(&m, context_);
      return true;
    }
    case kMessageFileDone: {
      nwEngineFileDone m;
      m.jobId = r.u32();
      m.engineJobId = r.u32();
      r.field(m.unused8, kEngineKeySize);
      r.field(m.path, kEnginePathSize);
      if (!r.ok()) return false;
      m.text = r.text(scratch);
      if (l) l->OnEngineFileDone(&m, context_);
      return true;
    }
    case kMessageNotice: {
      nwEngineNotice m;
      m.jobId = r.u32();
      m.engineJobId = r.u32();
      m.code = r.u8();
      if (!r.ok()) return false;
      m.text = r.text(scratch);
      r.trailer(m.trailer, kTrailerSize);
      if (l) l->OnEngineNotice(&m, context_);
      return true;
    }
    case kMessageNetworkLost:
    case kMessageNetworkBack: {
      nwEngineNetworkNotice m;
      r.bytes(m.bytes, kTrailerSize);
      if (!r.ok()) return false;
      if (!l) return true;
      if (command == kMessageNetworkLost) {
        l->OnEngineNetworkLost(&m, context_);
      } else {
        l->OnEngineNetworkBack(&m, context_);
      }
      return true;
    }
    case kMessageJobFailed: {
      nwEngineJobFailed m;
      m.jobId = r.u32();
      m.second = r.u32();
      if (!r.ok()) return false;
      m.reason = r.text(scratch);
      r.trailer(m.trailer, kTrailerSize);
      if (l) l->OnEngineJobFailed(&m, context_);
      return true;
    }
    case kMessageFileDoneDetail: {
      nwEngineFileDoneDetail m;
      m.jobId = r.u32();
      m.engineJobId = r.u32();
      r.field(m.unused8, kEngineKeySize);
      r.field(m.path, kEnginePathSize);
      r.field(m.detail, kEnginePathSize);
      if (!r.ok()) return false;
      m.text = r.text(scratch);
      if (l) l->OnEngineFileDoneDetail(&m, context_);
      return true;
    }
    case kMessageResumeQuestion: {
      const uint32_t jobId = r.u32();
      if (!r.ok()) return false;
      if (l) l->OnEngineResumeQuestion(jobId);
      return true;
    }
    case kMessageState: {
      const uint32_t state = r.u32();
      if (!r.ok()) return false;
      if (l) l->OnEngineState(state, context_);
      // An engine may follow the state with a count and, per job, its id and
      // three 64-bit byte counts. A short or missing tail is no fault: the state
      // was all an older engine sent.
      if (r.left() < 4) return true;
      const uint32_t count = r.u32();
      constexpr uint32_t kItemBytes = 4 + 3 * 8;
      if (count == 0 || r.left() / kItemBytes < count) return true;
      std::vector<nwEngineJobTransfer> transfers(count);
      for (nwEngineJobTransfer& t : transfers) {
        t.jobId = r.u32();
        t.fromPeers = r.i64();
        t.fromServers = r.i64();
        t.toPeers = r.i64();
      }
      if (l && r.ok()) l->OnEngineTransfers(transfers.data(), count, context_);
      return true;
    }
    default:
      return false;
  }
}
