// What a client's commands ask of the engine and what the engine reports back,
// free of frames and of libtorrent: the protocol side on one end, the engine's
// core on the other.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ndx/nodrixqos/layers/nwICDNLocalClientEventListener.h"

namespace localengine {

// One listed file of a job.
struct FileRequest {
  uint8_t option1 = 0;
  uint8_t option2 = 0;
  int64_t size = -1;  // -1 unknown: the metainfo's size is taken
  std::string folder;
  std::string name;
  std::string url;  // the URL text; "|" separates alternatives
};

// A job as a client hands it over: its files and the speed mode that came
// before the list.
struct JobRequest {
  uint32_t jobId = 0;
  std::string key;
  uint8_t speedMode = 1;  // 2 full speed, otherwise the direct route's slow rate
  std::vector<FileRequest> files;
};

// A job's progress, once per second while it downloads.
struct ProgressReport {
  uint32_t jobId = 0;
  uint32_t engineJobId = 0;
  uint32_t fileCount = 0;
  uint32_t filesDone = 0;
  int64_t totalBytes = 0;
  int64_t doneBytes = 0;
  uint32_t speed = 0;  // bytes per second
  int64_t elapsedSeconds = 0;
  bool hasCurrentFile = false;  // the first file not done yet
  int64_t fileSize = 0;
  int64_t fileDone = 0;
  uint32_t fileSpeed = 0;
};

// Payload a job moved, for the state answer: from peers, from the servers (web
// seeds), and to peers. The state answer's own record, so that the reports go
// out as they are.
using JobTransfer = nwEngineJobTransfer;

// What the engine reports to the client that handed a job over. Calls come on
// the engine's thread.
class IEngineReporter {
 public:
  virtual void JobAccepted(uint32_t jobId, uint32_t engineJobId, uint32_t fileCount, int64_t totalSize) = 0;
  virtual void Progress(const ProgressReport& progress) = 0;
  // path: the file's full local path; urlText: the listed URL text.
  virtual void FileDone(uint32_t jobId, uint32_t engineJobId, const std::string& path, const std::string& urlText) = 0;
  // result 0: every file is there; otherwise the client takes the job back.
  virtual void JobFinished(uint32_t jobId, uint32_t engineJobId, uint32_t filesDone, uint32_t result) = 0;
  virtual void Notice(uint32_t jobId, uint32_t engineJobId, uint8_t code, const std::string& text) = 0;
  virtual void NetworkLost() = 0;
  virtual void NetworkBack() = 0;
  virtual void JobFailed(uint32_t jobId, const std::string& reason) = 0;
  virtual void ResumeQuestion(uint32_t jobId) = 0;
  // The state value, and what each job downloading or still sharing moved.
  virtual void State(uint32_t state, const std::vector<JobTransfer>& transfers) = 0;

 protected:
  ~IEngineReporter() = default;
};

// What the commands of a client ask of the engine. Calls come on the engine's thread.
class IEngineCommands {
 public:
  // A job arrives; reports about it go to the reporter.
  virtual void AddJob(const JobRequest& request, IEngineReporter* reporter) = 0;
  virtual void StopJob(uint32_t jobId, uint32_t engineJobId) = 0;
  // The answer to a resume question: continue (true) or start the files again.
  virtual void ResumeAnswer(uint32_t engineJobId, uint32_t jobId, bool resume) = 0;
  // The engine's state goes to the reporter.
  virtual void StateRequest(IEngineReporter* reporter) = 0;

 protected:
  ~IEngineCommands() = default;
};

}  // namespace localengine
