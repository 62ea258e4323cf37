#include "ndx/nodrixqos/layers/nwEngineProtocol.h"

#include <cstring>
#include <utility>

#include "ndx/nodrixqos/layers/nwCCDNLocalClientLayer.h"
#include "ndx/nodrixqos/layers/nwEngineBody.h"

namespace {

using L = nwCCDNLocalClientLayer;
using nwengine::BodyReader;
using nwengine::BodyWriter;
using nwengine::kProgressHeaderSize;
using nwengine::kProgressItemSize;
using nwengine::kTrailerSize;
using nwengine::urlLength;

// A zero-filled body of n bytes and a writer at its start.
struct Body {
  explicit Body(size_t n) : bytes(n, '\0'), w(reinterpret_cast<uint8_t*>(bytes.data())) {}
  std::string bytes;
  BodyWriter w;
};

size_t textSize(const char* text) { return urlLength(text) + 1; }

void writeText(BodyWriter& w, const char* text) {
  w.bytes(text, urlLength(text));
  w.skip(1);
}

uint32_t le32(const uint8_t* p) {
  return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

void readListHeader(BodyReader& r, nwEngineListHeader* h) {
  h->jobId = r.u32();
  h->fileCount = r.u32();
  r.field(h->key, kEngineKeySize);
}

// Reads one command's body into out; false when the body is too short for its
// fixed fields or the command is none a client sends.
bool readBody(uint32_t command, const uint8_t* body, uint32_t length, nwEngineCommand* out) {
  BodyReader r(body, length);
  auto texts = std::make_shared<std::vector<std::string>>();
  switch (command) {
    case L::kCommandSpeedMode: {
      out->speedMode.mode = r.u8();
      uint8_t zeros[16];
      r.bytes(zeros, sizeof zeros);
      break;
    }
    case L::kCommandJobCode:
      r.field(out->jobCode.code, kEngineJobCodeSize);
      break;
    case L::kCommandStopJob:
      out->stopJob.jobId = r.u32();
      out->stopJob.engineJobId = r.u32();
      break;
    case L::kCommandEngineString:
      r.field(out->engineString.text, kEnginePathSize);
      break;
    case L::kCommandJobFlag:
      out->jobFlag.jobId = r.u32();
      out->jobFlag.engineJobId = r.u32();
      out->jobFlag.value = r.u8();
      break;
    case L::kCommandFileList: {
      readListHeader(r, &out->listHeader);
      if (!r.ok()) return false;
      // Each item takes at least its fixed bytes: a count the body cannot hold
      // is refused before anything is allocated for it.
      const uint64_t least = static_cast<uint64_t>(out->listHeader.fileCount) * (L::kListItemSize - 1);
      if (least > r.left()) return false;
      out->items.resize(out->listHeader.fileCount);
      texts->resize(out->listHeader.fileCount);
      for (uint32_t i = 0; i < out->listHeader.fileCount; ++i) {
        nwEngineListItem& item = out->items[i];
        item.option1 = r.u8();
        item.option2 = r.u8();
        item.size = r.i64();
        r.field(item.folder, kEnginePathSize);
        r.field(item.name, kEnginePathSize);
        if (!r.ok()) return false;
        std::string scratch;
        (*texts)[i] = r.text(scratch);
      }
      break;
    }
    case L::kCommandUseEngine:
    case L::kCommandFileListEnd:
      out->jobRef.jobId = r.u32();
      break;
    case L::kCommandResumeAnswer:
      out->resumeAnswer.engineJobId = r.u32();
      out->resumeAnswer.jobId = r.u32();
      out->resumeAnswer.resume = r.u8();
      out->resumeAnswer.applyToAll = r.u8();
      break;
    case L::kCommandFileListBegin:
      readListHeader(r, &out->listHeader);
      break;
    case L::kCommandFileEntry: {
      nwEngineFileEntry& e = out->fileEntry;
      e.jobId = r.u32();
      e.index = r.u32();
      e.option1 = r.u8();
      e.option2 = r.u8();
      e.size = r.i64();
      r.field(e.folder, kEnginePathSize);
      r.field(e.name, kEnginePathSize);
      const uint32_t url = r.u16();
      if (!r.ok() || url > r.left()) return false;
      std::string bytes(url, '\0');
      r.bytes(bytes.data(), url);
      // A NUL inside the counted bytes ends the URL there, as it would the text.
      bytes.resize(std::strlen(bytes.c_str()));
      texts->push_back(std::move(bytes));
      break;
    }
    case L::kCommandStateRequest:
      break;
    default:
      return false;
  }
  if (!r.ok()) return false;
  out->texts = texts;
  for (size_t i = 0; i < out->items.size(); ++i) out->items[i].url = (*texts)[i].c_str();
  if (command == L::kCommandFileEntry) out->fileEntry.url = texts->front().c_str();
  return true;
}

}  // namespace

nwEngineFileList nwEngineCommand::FileList() const {
  nwEngineFileList list;
  list.header = listHeader;
  list.items = items.empty() ? nullptr : items.data();
  return list;
}

nwEngineRead nwEngineProtocol::ReadCommand(const uint8_t* data, size_t length, nwEngineCommand* out, size_t* consumed) {
  if (!data || length < kHeaderSize) return nwEngineRead::kIncomplete;
  const uint16_t channel = static_cast<uint16_t>(data[0] | (data[1] << 8));
  const uint32_t command = static_cast<uint32_t>(data[2] | (data[3] << 8));
  const uint32_t bodyLength = le32(data + 10);
  const uint16_t expected = command == L::kCommandFileList ? L::kListChannel : L::kChannel;
  if (channel != expected || bodyLength > kMaxCommandBody) return nwEngineRead::kMalformed;
  if (bodyLength > length - kHeaderSize) return nwEngineRead::kIncomplete;
  nwEngineCommand read;
  read.channel = channel;
  read.command = command;
  if (!readBody(command, data + kHeaderSize, bodyLength, &read)) return nwEngineRead::kMalformed;
  if (out) *out = std::move(read);
  if (consumed) *consumed = kHeaderSize + bodyLength;
  return nwEngineRead::kCommand;
}

std::string nwEngineProtocol::Frame(uint16_t channel, uint32_t command, const std::string& body) {
  const size_t total = (kHeaderSize + body.size() + 7) / 8 * 8;
  std::string frame(total, '\0');
  BodyWriter w(reinterpret_cast<uint8_t*>(frame.data()));
  w.u16(channel);
  w.u16(static_cast<uint16_t>(command));
  w.skip(6);
  w.u32(static_cast<uint32_t>(total - kHeaderSize));
  w.bytes(body.data(), body.size());
  return frame;
}

std::string nwEngineProtocol::JobAccepted(const nwEngineJobAccepted& m) {
  Body b(20);
  b.w.u32(m.jobId);
  b.w.u32(m.engineJobId);
  b.w.u32(m.fileCount);
  b.w.i64(m.totalSize);
  return Frame(L::kChannel, L::kMessageJobAccepted, b.bytes);
}

std::string nwEngineProtocol::Progress(const nwEngineProgress& m) {
  const uint32_t count = m.items ? m.entryCount : 0;
  size_t size = kProgressHeaderSize;
  for (uint32_t i = 0; i < count; ++i) size += kProgressItemSize + textSize(m.items[i].text);
  Body b(size);
  b.w.u32(m.jobId);
  b.w.u32(m.engineJobId);
  b.w.u32(m.unused8);
  b.w.u32(m.fileCount);
  b.w.u32(m.filesDone);
  b.w.i64(m.totalBytes);
  b.w.i64(m.doneBytes);
  b.w.u32(m.speedSample);
  b.w.u32(m.unused40);
  b.w.i64(m.elapsedSeconds);
  b.w.bytes(reinterpret_cast<const char*>(m.unused52), sizeof m.unused52);
  b.w.u32(count);
  for (uint32_t i = 0; i < count; ++i) {
    const nwEngineProgressItem& item = m.items[i];
    b.w.bytes(reinterpret_cast<const char*>(item.unused0), sizeof item.unused0);
    b.w.i64(item.fileSize);
    b.w.i64(item.fileDone);
    b.w.u32(item.speedSample);
    b.w.bytes(reinterpret_cast<const char*>(item.unused53), sizeof item.unused53);
    writeText(b.w, item.text);
  }
  return Frame(L::kChannel, L::kMessageProgress, b.bytes);
}

std::string nwEngineProtocol::JobFinished(const nwEngineJobFinished& m) {
  Body b(20);
  b.w.u32(m.jobId);
  b.w.u32(m.engineJobId);
  b.w.u32(m.unused8);
  b.w.u32(m.filesDone);
  b.w.u32(m.result);
  return Frame(L::kChannel, L::kMessageJobFinished, b.bytes);
}

std::string nwEngineProtocol::FileDone(const nwEngineFileDone& m) {
  Body b(8 + kEngineKeySize + kEnginePathSize + textSize(m.text));
  b.w.u32(m.jobId);
  b.w.u32(m.engineJobId);
  b.w.text(m.unused8, kEngineKeySize);
  b.w.text(m.path, kEnginePathSize);
  writeText(b.w, m.text);
  return Frame(L::kChannel, L::kMessageFileDone, b.bytes);
}

std::string nwEngineProtocol::Notice(const nwEngineNotice& m) {
  Body b(9 + textSize(m.text) + kTrailerSize);
  b.w.u32(m.jobId);
  b.w.u32(m.engineJobId);
  b.w.u8(m.code);
  writeText(b.w, m.text);
  b.w.bytes(reinterpret_cast<const char*>(m.trailer), kTrailerSize);
  return Frame(L::kChannel, L::kMessageNotice, b.bytes);
}

std::string nwEngineProtocol::NetworkLost(const nwEngineNetworkNotice& m) {
  return Frame(L::kChannel, L::kMessageNetworkLost, std::string(reinterpret_cast<const char*>(m.bytes), kTrailerSize));
}

std::string nwEngineProtocol::NetworkBack(const nwEngineNetworkNotice& m) {
  return Frame(L::kChannel, L::kMessageNetworkBack, std::string(reinterpret_cast<const char*>(m.bytes), kTrailerSize));
}

std::string nwEngineProtocol::JobFailed(const nwEngineJobFailed& m) {
  Body b(8 + textSize(m.reason) + kTrailerSize);
  b.w.u32(m.jobId);
  b.w.u32(m.second);
  writeText(b.w, m.reason);
  b.w.bytes(reinterpret_cast<const char*>(m.trailer), kTrailerSize);
  return Frame(L::kChannel, L::kMessageJobFailed, b.bytes);
}

std::string nwEngineProtocol::FileDoneDetail(const nwEngineFileDoneDetail& m) {
  Body b(8 + kEngineKeySize + 2 * kEnginePathSize + textSize(m.text));
  b.w.u32(m.jobId);
  b.w.u32(m.engineJobId);
  b.w.text(m.unused8, kEngineKeySize);
  b.w.text(m.path, kEnginePathSize);
  b.w.text(m.detail, kEnginePathSize);
  writeText(b.w, m.text);
  return Frame(L::kChannel, L::kMessageFileDoneDetail, b.bytes);
}

std::string nwEngineProtocol::ResumeQuestion(uint32_t jobId) {
  Body b(4);
  b.w.u32(jobId);
  return Frame(L::kChannel, L::kMessageResumeQuestion, b.bytes);
}

std::string nwEngineProtocol::State(uint32_t state) {
  Body b(4);
  b.w.u32(state);
  return Frame(L::kChannel, L::kMessageState, b.bytes);
}

std::string nwEngineProtocol::JobAccepted(uint32_t jobId, uint32_t engineJobId, uint32_t fileCount,
                                          int64_t totalSize) {
  nwEngineJobAccepted m;
  m.jobId = jobId;
  m.engineJobId = engineJobId;
  m.fileCount = fileCount;
  m.totalSize = totalSize;
  return JobAccepted(m);
}

std::string nwEngineProtocol::JobFinished(uint32_t jobId, uint32_t engineJobId, uint32_t filesDone,
                                          uint32_t result) {
  nwEngineJobFinished m;
  m.jobId = jobId;
  m.engineJobId = engineJobId;
  m.filesDone = filesDone;
  m.result = result;
  return JobFinished(m);
}

std::string nwEngineProtocol::FileDone(uint32_t jobId, uint32_t engineJobId, const std::string& path,
                                       const std::string& text) {
  nwEngineFileDone m;
  m.jobId = jobId;
  m.engineJobId = engineJobId;
  nwEngineCopyText(m.path, path);
  m.text = text.c_str();
  return FileDone(m);
}

std::string nwEngineProtocol::FileDoneDetail(uint32_t jobId, uint32_t engineJobId, const std::string& path,
                                             const std::string& detail, const std::string& text) {
  nwEngineFileDoneDetail m;
  m.jobId = jobId;
  m.engineJobId = engineJobId;
  nwEngineCopyText(m.path, path);
  nwEngineCopyText(m.detail, detail);
  m.text = text.c_str();
  return FileDoneDetail(m);
}

std::string nwEngineProtocol::Notice(uint32_t jobId, uint32_t engineJobId, uint8_t code, const std::string& text) {
  nwEngineNotice m;
  m.jobId = jobId;
  m.engineJobId = engineJobId;
  m.code = code;
  m.text = text.c_str();
  return Notice(m);
}

std::string nwEngineProtocol::JobFailed(uint32_t jobId, const std::string& reason) {
  nwEngineJobFailed m;
  m.jobId = jobId;
  m.reason = reason.c_str();
  return JobFailed(m);
}
