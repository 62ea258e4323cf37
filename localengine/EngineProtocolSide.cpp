/*
 * Translates both directions of a client connection. Incoming bytes gather in a buffer, whole
 * frames are decoded by the shared codec, and each command either changes the reader's state or
 * becomes a call on the engine. A job's list comes in one frame or as a begin, its entries in
 * order and an end; the pieces collect in one pending request that reaches the engine only when
 * complete. In the other direction each report is encoded into one frame and passed to SendFrame,
 * which a derived class supplies.
 */
#include "localengine/EngineProtocolSide.h"

#include <algorithm>

#include "ndx/nodrixqos/layers/nwEngineBody.h"
#include "ndx/nodrixqos/layers/nwEngineProtocol.h"

namespace localengine {
namespace {

namespace L = nwengine;

// Reads up to the first zero or the end of the array, so a field filled to its last byte without a
// terminator is still read within bounds.
template <size_t N>
std::string fieldText(const char (&field)[N]) {
  size_t n = 0;
  while (n < N && field[n]) ++n;
  return std::string(field, n);
}

FileRequest fileOf(uint8_t option1, uint8_t option2, int64_t size, const char (&folder)[kEnginePathSize],
                   const char (&name)[kEnginePathSize], const char* url) {
  FileRequest f;
  f.option1 = option1;
  f.option2 = option2;
  f.size = size;
  f.folder = fieldText(folder);
  f.name = fieldText(name);
  f.url = url ? url : "";
  return f;
}

}  // namespace

bool CommandReader::Feed(const uint8_t* data, size_t length) {
  if (failed_) return false;
  inbound_.insert(inbound_.end(), data, data + length);
  size_t at = 0;
  while (!failed_) {
    nwEngineCommand command;
    size_t consumed = 0;
    const nwEngineRead read = nwEngineProtocol::ReadCommand(inbound_.data() + at, inbound_.size() - at, &command,
                                                            &consumed);
    // The tail of a cut frame stays for the next call. If 100 bytes hold a frame of 60 and the
    // first 40 of another, `at` stops at 60 and the erase below keeps those 40.
    if (read == nwEngineRead::kIncomplete) break;
    // Commands ahead of the refused one have already run and are not undone. The flag is never
    // cleared, so every later call returns false at once.
    if (read == nwEngineRead::kMalformed || !Handle(command)) {
      failed_ = true;
      break;
    }
    at += consumed;
  }
  inbound_.erase(inbound_.begin(), inbound_.begin() + static_cast<std::ptrdiff_t>(at));
  return !failed_;
}

bool CommandReader::Handle(const nwEngineCommand& c) {
  switch (c.command) {
    case L::kCommandSpeedMode:
      // Kept for the lists that follow. A list in pieces copies it at its begin, so a mode sent
      // between begin and end counts only for the next list.
      speedMode_ = c.speedMode.mode;
      return true;
    case L::kCommandStopJob:
      commands_.StopJob(c.stopJob.jobId, c.stopJob.engineJobId);
      return true;
    case L::kCommandFileList: {
      JobRequest job;
      job.jobId = c.listHeader.jobId;
      job.key = fieldText(c.listHeader.key);
      job.speedMode = speedMode_;
      for (const nwEngineListItem& item : c.items) {
        job.files.push_back(fileOf(item.option1, item.option2, item.size, item.folder, item.name, item.url));
      }
      commands_.AddJob(job, reporter_);
      return true;
    }
    case L::kCommandFileListBegin:
      // The count is checked before anything is stored. A begin that passes replaces a list still
      // pending, whose entries are dropped without reaching the engine.
      if (c.listHeader.fileCount > kMaxListFiles) return false;
      pending_ = std::make_unique<JobRequest>();
      pending_->jobId = c.listHeader.jobId;
      pending_->key = fieldText(c.listHeader.key);
      pending_->speedMode = speedMode_;
      pendingCount_ = c.listHeader.fileCount;
      pendingBytes_ = 0;
      return true;
    case L::kCommandFileEntry: {
      const nwEngineFileEntry& e = c.fileEntry;
      // The index must equal the number of entries already held, which rules out gaps, repeats and
      // reordering. With two entries held only index 2 fits, and if the announced count is 2 no
      // further entry does.
      if (!pending_ || e.jobId != pending_->jobId || e.index != pending_->files.size() ||
          pending_->files.size() >= pendingCount_) {
        return false;
      }
      pending_->files.push_back(fileOf(e.option1, e.option2, e.size, e.folder, e.name, e.url));
      const FileRequest& added = pending_->files.back();
      pendingBytes_ += added.folder.size() + added.name.size() + added.url.size();
      // The entry is already stored when the sum is tested, but going over the bound fails the
      // reader, so the oversized list is never handed over.
      return pendingBytes_ <= kMaxListBytes;
    }
    case L::kCommandFileListEnd: {
      // A list announced with zero files passes here straight after its begin and becomes a job
      // without files.
      if (!pending_ || c.jobRef.jobId != pending_->jobId || pending_->files.size() != pendingCount_) return false;
      // Moving the request out empties pending_ before the engine is called, so a second end or a
      // late entry is refused until a new begin.
      const std::unique_ptr<JobRequest> job = std::move(pending_);
      commands_.AddJob(*job, reporter_);
      return true;
    }
    case L::kCommandResumeAnswer:
      commands_.ResumeAnswer(c.resumeAnswer.engineJobId, c.resumeAnswer.jobId, c.resumeAnswer.resume != 0);
      return true;
    case L::kCommandStateRequest:
      commands_.StateRequest(reporter_);
      return true;
    default:
      // The job code, engine string, job flag and use-engine commands ask
      // nothing of this engine.
      return true;
  }
}

void FrameReporter::JobAccepted(uint32_t jobId, uint32_t engineJobId, uint32_t fileCount, int64_t totalSize) {
  SendFrame(nwEngineProtocol::JobAccepted(jobId, engineJobId, fileCount, totalSize));
}

void FrameReporter::Progress(const ProgressReport& p) {
  nwEngineProgress m;
  m.jobId = p.jobId;
  m.engineJobId = p.engineJobId;
  m.fileCount = p.fileCount;
  m.filesDone = p.filesDone;
  m.totalBytes = p.totalBytes;
  m.doneBytes = p.doneBytes;
  m.speedSample = p.speed;
  m.elapsedSeconds = p.elapsedSeconds;
  // One item: the file in progress.
  nwEngineProgressItem item;
  item.fileSize = p.fileSize;
  item.fileDone = p.fileDone;
  item.speedSample = p.fileSpeed;
  // The message holds only a pointer to the item, which therefore has to live until the frame is
  // built at the end of this method.
  if (p.hasCurrentFile) {
    m.entryCount = 1;
    m.items = &item;
  }
  SendFrame(nwEngineProtocol::Progress(m));
}

void FrameReporter::FileDone(uint32_t jobId, uint32_t engineJobId, const std::string& path,
                             const std::string& urlText) {
  SendFrame(nwEngineProtocol::FileDone(jobId, engineJobId, path, urlText));
}

void FrameReporter::JobFinished(uint32_t jobId, uint32_t engineJobId, uint32_t filesDone, uint32_t result) {
  SendFrame(nwEngineProtocol::JobFinished(jobId, engineJobId, filesDone, result));
}

void FrameReporter::Notice(uint32_t jobId, uint32_t engineJobId, uint8_t code, const std::string& text) {
  SendFrame(nwEngineProtocol::Notice(jobId, engineJobId, code, text));
}

void FrameReporter::NetworkLost() { SendFrame(nwEngineProtocol::NetworkLost(nwEngineNetworkNotice{})); }
void FrameReporter::NetworkBack() { SendFrame(nwEngineProtocol::NetworkBack(nwEngineNetworkNotice{})); }

void FrameReporter::JobFailed(uint32_t jobId, const std::string& reason) {
  SendFrame(nwEngineProtocol::JobFailed(jobId, reason));
}

void FrameReporter::ResumeQuestion(uint32_t jobId) { SendFrame(nwEngineProtocol::ResumeQuestion(jobId)); }
void FrameReporter::State(uint32_t state, const std::vector<JobTransfer>& transfers) {
  // The state value is all a client reads; what each job moved follows it.
  SendFrame(nwEngineProtocol::State(
      nwEngineState{state, static_cast<uint32_t>(transfers.size()), transfers.empty() ? nullptr : transfers.data()}));
}

}  // namespace localengine
