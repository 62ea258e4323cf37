// What the local engine client layer tells its user (the engine downloader)
// about the engine connection and the engine's messages.
//
// Implemented by the layer's user; the layer never owns it. Records hold the
// message's body fields in body order; their text pointers point into the
// received frame (or a copy of it) and, like the records, are valid only during
// the call. Every text is NUL-terminated: one the engine left unterminated ends
// at the end of the frame's body. Calls come on the worker thread, under the
// library lock, from inside the connection's call chain.
#pragma once

#include <cstdint>

#include "ndx/nodrixqos/layers/tvICDNLocalClientLayer.h"

struct nwEngineJobAccepted {  // message 4
  uint32_t jobId = 0;
  uint32_t engineJobId = 0;
  uint32_t fileCount = 0;
  int64_t totalSize = 0;
};
struct nwEngineProgressItem {  // one item of message 5
  uint8_t unused0[33] = {};
  int64_t fileSize = 0;
  int64_t fileDone = 0;
  uint32_t speedSample = 0;
  uint8_t unused53[12] = {};
  const char* text = nullptr;
};
struct nwEngineProgress {  // message 5
  uint32_t jobId = 0;
  uint32_t engineJobId = 0;
  uint32_t unused8 = 0;
  uint32_t fileCount = 0;
  uint32_t filesDone = 0;  // also the index of the file in progress
  int64_t totalBytes = 0;
  int64_t doneBytes = 0;
  uint32_t speedSample = 0;
  uint32_t unused40 = 0;
  int64_t elapsedSeconds = 0;
  uint8_t unused52[8] = {};
  uint32_t entryCount = 0;
  const nwEngineProgressItem* items = nullptr;  // entryCount items; null when there are none
};
struct nwEngineJobFinished {  // message 6
  uint32_t jobId = 0;
  uint32_t engineJobId = 0;
  uint32_t unused8 = 0;
  uint32_t filesDone = 0;
  uint32_t result = 0;  // 0 finished; otherwise the engine gives the job back
};
struct nwEngineFileDone {  // message 7
  uint32_t jobId = 0;
  uint32_t engineJobId = 0;
  char unused8[kEngineKeySize] = {};
  char path[kEnginePathSize] = {};  // the full local path
  const char* text = nullptr;
};

struct nwEngineNotice {  // message 8
  uint32_t jobId = 0;
  uint32_t engineJobId = 0;
  uint8_t code = 0;  // 1: the disk is full
  const char* text = nullptr;
  uint8_t trailer[16] = {};
};
struct nwEngineNetworkNotice {  // messages 9 and 10
  uint8_t bytes[16] = {};
};
struct nwEngineJobFailed {  // message 11
  uint32_t jobId = 0;
  uint32_t second = 0;
  const char* reason = nullptr;
  uint8_t trailer[16] = {};
};
struct nwEngineFileDoneDetail {  // message 15
  uint32_t jobId = 0;
  uint32_t engineJobId = 0;
  char unused8[kEngineKeySize] = {};
  char path[kEnginePathSize] = {};
  char detail[kEnginePathSize] = {};
  const char* text = nullptr;
};
struct nwEngineResumeQuestion {  // message 16
  uint32_t jobId = 0;
};
// What one job moved since the engine took it, in bytes.
struct nwEngineJobTransfer {
  uint32_t jobId = 0;
  int64_t fromPeers = 0;
  int64_t fromServers = 0;
  int64_t toPeers = 0;
};
struct nwEngineState {  // message 22
  uint32_t state = 0;
  uint32_t jobCount = 0;                      // none: the value is sent alone
  const nwEngineJobTransfer* jobs = nullptr;  // jobCount records
};

class nwICDNLocalClientEventListener {
 public:
  // slot 0: the connection to the engine is established.
  virtual void OnEngineConnected(uint32_t) {}
  // slot 1: the engine accepted a job (message 4).
  virtual void OnEngineJobAccepted(const nwEngineJobAccepted*, uint32_t) {}
  // slot 2: the engine failed a job (message 11).
  virtual void OnEngineJobFailed(const nwEngineJobFailed*, uint32_t) {}
  // slot 3: a job's progress with its per-file items (message 5).
  virtual void OnEngineProgress(const nwEngineProgress*, uint32_t) {}
  // slot 4: a file of a job is done (message 7).
  virtual void OnEngineFileDone(const nwEngineFileDone*, uint32_t) {}
  // slot 5: a file of a job is done, with its detail (message 15).
  virtual void OnEngineFileDoneDetail(const nwEngineFileDoneDetail*, uint32_t) {}
  // slot 6: a job ended (message 6).
  virtual void OnEngineJobFinished(const nwEngineJobFinished*, uint32_t) {}
  // slot 7: a notice about a job, such as a full disk (message 8).
  virtual void OnEngineNotice(const nwEngineNotice*, uint32_t) {}
  // slot 8: the engine lost the network (message 9).
  virtual void OnEngineNetworkLost(const nwEngineNetworkNotice*, uint32_t) {}
  // slot 9: the engine has the network again (message 10).
  virtual void OnEngineNetworkBack(const nwEngineNetworkNotice*, uint32_t) {}
  // slot 10: the connection closed.
  virtual void OnEngineClosed(uint32_t) {}
  // slot 11: the connect timed out or was refused.
  virtual void OnEngineConnectTimeout(uint32_t) {}
  // slot 12: the engine asks whether a job resumes (message 16); no context.
  virtual void OnEngineResumeQuestion(uint32_t) {}
  // slot 13: the engine's state value (message 22).
  virtual void OnEngineState(uint32_t, uint32_t) {}
  // slot 14: what the engine moved per job, when the state message carries it;
  // after slot 13 for the same message.
  virtual void OnEngineTransfers(const nwEngineJobTransfer*, uint32_t, uint32_t) {}

 protected:
  ~nwICDNLocalClientEventListener() = default;
};
