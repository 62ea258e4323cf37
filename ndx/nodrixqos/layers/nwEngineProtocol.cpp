/*
 * Turns received bytes into command records and message records into frames ready to send.
 * ReadCommand judges the header first, waits until the whole body is there, then has readBody pick
 * the record by command number and fill it through the shared field lists. The message builders
 * run the other way: overloads taking loose values fill a record and pass it to the overload
 * taking that record, which frames it. Nothing is remembered between calls, so a caller drops the
 * consumed bytes itself before reading the next command.
 */
#include "ndx/nodrixqos/layers/nwEngineProtocol.h"

#include <memory>
#include <utility>

#include "ndx/nodrixqos/layers/nwEngineBody.h"

using namespace nwengine;

namespace {

// Reads one command's body into out; false when the body is too short for its
// fields or the command is none a client sends.
bool readBody(uint16_t command, const uint8_t* body, uint32_t length, nwEngineCommand* out) {
  // The URL pointers in the records point at strings held here, so the storage has to travel with
  // the command; being shared, it also serves copies of the command.
  auto storage = std::make_shared<Storage>();
  Storage& s = *storage;
  bool ok = true;
  switch (command) {
    case kCommandSpeedMode:
      ok = ReadBody(body, length, &out->speedMode, s);
      break;
    case kCommandJobCode:
      ok = ReadBody(body, length, &out->jobCode, s);
      break;
    case kCommandStopJob:
      ok = ReadBody(body, length, &out->stopJob, s);
      break;
    case kCommandEngineString:
      ok = ReadBody(body, length, &out->engineString, s);
      break;
    case kCommandJobFlag:
      ok = ReadBody(body, length, &out->jobFlag, s);
      break;
    case kCommandFileList: {
      nwEngineFileList list;
      ok = ReadBody(body, length, &list, s);
      out->listHeader = list.header;
      // Copies the item records but not their URLs: the copied pointers still lead into the
      // storage. A count of 0 leaves list.items null and out->items empty.
      if (ok && list.items) out->items.assign(list.items, list.items + list.header.fileCount);
      break;
    }
    // Both commands carry just a job id and fill the same record, so the caller tells them apart
    // by out->command.
    case kCommandUseEngine:
    case kCommandFileListEnd:
      ok = ReadBody(body, length, &out->jobRef, s);
      break;
    case kCommandResumeAnswer:
      ok = ReadBody(body, length, &out->resumeAnswer, s);
      break;
    case kCommandFileListBegin:
      ok = ReadBody(body, length, &out->listHeader, s);
      break;
    case kCommandFileEntry:
      ok = ReadBody(body, length, &out->fileEntry, s);
      break;
    // The record has no fields, so nothing is read and the padding bytes are ignored.
    case kCommandStateRequest: {
      nwEngineStateRequest request;
      ok = ReadBody(body, length, &request, s);
      break;
    }
    default:
      return false;
  }
  out->storage = std::move(storage);
  return ok;
}

}  // namespace

nwEngineFileList nwEngineCommand::FileList() const {
  nwEngineFileList list;
  list.header = listHeader;
  // Borrows the command's own vector, so the result is good only while this command lives and its
  // items stay unchanged. After command 19 the header may name files while items is null.
  list.items = items.empty() ? nullptr : items.data();
  return list;
}

nwEngineRead nwEngineProtocol::ReadCommand(const uint8_t* data, size_t length, nwEngineCommand* out, size_t* consumed) {
  if (!data || length < nwFrameHeader::kSize) return nwEngineRead::kIncomplete;
  const nwFrameHeader header = nwFrameHeader::Read(data);
  // Decided from the 14 header bytes alone, so a bad frame is refused without waiting for its
  // body: command 14 on channel 256 fails here. An unknown number on channel 256 passes and is
  // refused by readBody once the body is whole.
  if (header.channel != ChannelOf(header.command) || header.bodyLength > kMaxCommandBody) {
    return nwEngineRead::kMalformed;
  }
  // The subtraction cannot wrap, because shorter input has already returned above.
  if (header.bodyLength > length - nwFrameHeader::kSize) return nwEngineRead::kIncomplete;
  // Filled locally so that a body failing halfway leaves *out untouched.
  nwEngineCommand read;
  read.channel = header.channel;
  read.command = header.command;
  if (!readBody(header.command, data + nwFrameHeader::kSize, header.bodyLength, &read)) {
    return nwEngineRead::kMalformed;
  }
  if (out) *out = std::move(read);
  // The length includes padding: a job flag has 9 field bytes, 14 + 9 is padded to 24, so
  // bodyLength is 10 and 24 bytes are consumed.
  if (consumed) *consumed = nwFrameHeader::kSize + header.bodyLength;
  return nwEngineRead::kCommand;
}

std::string nwEngineProtocol::JobAccepted(const nwEngineJobAccepted& m) { return Frame(kMessageJobAccepted, m); }
// With a null items pointer the count goes out as 0, whatever entryCount says.
std::string nwEngineProtocol::Progress(const nwEngineProgress& m) { return Frame(kMessageProgress, m); }
std::string nwEngineProtocol::JobFinished(const nwEngineJobFinished& m) { return Frame(kMessageJobFinished, m); }
std::string nwEngineProtocol::FileDone(const nwEngineFileDone& m) { return Frame(kMessageFileDone, m); }
std::string nwEngineProtocol::Notice(const nwEngineNotice& m) { return Frame(kMessageNotice, m); }
std::string nwEngineProtocol::NetworkLost(const nwEngineNetworkNotice& m) { return Frame(kMessageNetworkLost, m); }
std::string nwEngineProtocol::NetworkBack(const nwEngineNetworkNotice& m) { return Frame(kMessageNetworkBack, m); }
std::string nwEngineProtocol::JobFailed(const nwEngineJobFailed& m) { return Frame(kMessageJobFailed, m); }
std::string nwEngineProtocol::FileDoneDetail(const nwEngineFileDoneDetail& m) {
  return Frame(kMessageFileDoneDetail, m);
}
std::string nwEngineProtocol::ResumeQuestion(uint32_t jobId) {
  return Frame(kMessageResumeQuestion, nwEngineResumeQuestion{jobId});
}
std::string nwEngineProtocol::State(const nwEngineState& m) { return Frame(kMessageState, m); }
// With no jobs the fields end after the 4-byte value. Padding the 18 bytes to 24 adds six zeros,
// and a reader that looks for the job list takes the first four as a count of 0.
std::string nwEngineProtocol::State(uint32_t state) { return State(nwEngineState{state, 0, nullptr}); }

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
  // Borrowing the caller's buffer is enough, since the frame copies the text before this returns.
  // The text is measured up to its first NUL, so anything after an embedded one is not sent.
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
