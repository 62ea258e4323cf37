// The engine's core: jobs of files downloaded by libtorrent with the publisher's
// HTTP(S) server as web seed, their resume data, and what the engine reports.
// Engines that download the same files share pieces with each other, within the
// settings of the engine folder (SharingSettings): an upload cap for every peer,
// a short sharing time after a job, and peers asked before the servers.
//
// The protocol side turns commands into the calls below and reporter calls into
// messages; the core knows nothing of frames. Everything runs on the thread of
// the message loop the core was made on (the engine's main thread); metainfo
// fetches and web-seed probes run on threads of their own and come back as
// posted messages.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <libtorrent/torrent_handle.hpp>

#include "localengine/EngineInterface.h"
#include "localengine/EngineLog.h"
#include "localengine/SharingSettings.h"
#include "sys/MessageLoop.h"

namespace libtorrent {
struct alert;
struct session;
}  // namespace libtorrent

namespace localengine {

struct TransferCounters;

struct EngineOptions {
  std::string folder;  // the engine folder: resume data, settings and log live in it
  // The address peers reach the engine at and its connections to peers come
  // from, "ADDR" or "ADDR:PORT"; empty: every interface, any port.
  std::string peerInterface;
};

class EngineCore : public sys::MessageTarget, public IEngineCommands {
 public:
  // Codes of the engine's notices and results.
  static constexpr uint8_t kNoticeDiskFull = 1;
  static constexpr uint32_t kResultGivenBack = 1;  // a file has no usable metainfo
  // States of the state message.
  static constexpr uint32_t kStateIdle = 0;
  static constexpr uint32_t kStateDownloading = 1;
  static constexpr uint32_t kStateSharing = 2;  // only finished jobs, shared for a while
  // The largest metainfo fetched.
  static constexpr size_t kMaxMetainfoBytes = 4u << 20;

  explicit EngineCore(EngineOptions options);
  ~EngineCore() override;

  // A client connected or went away; jobs it handed over keep downloading.
  void Attach(IEngineReporter* reporter);
  void Detach(IEngineReporter* reporter);

  // IEngineCommands. A job whose key is already here is handed to the new
  // reporter and goes on.
  void AddJob(const JobRequest& request, IEngineReporter* reporter) override;
  void StopJob(uint32_t jobId, uint32_t engineJobId) override;
  void ResumeAnswer(uint32_t engineJobId, uint32_t jobId, bool resume) override;
  void StateRequest(IEngineReporter* reporter) override;

  // True while a job's metainfo is fetched, its files download or are shared
  // after it finished. A job that
  // waits for its client (a resume question, a full disk) keeps no engine up:
  // the client hands it over again to the next one.
  bool Busy() const;

  intptr_t procedure(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

 private:
  struct Job;
  struct FileState;
  struct FetchResult;
  struct ProbeResult;

  void Tick();
  void UpdateAddressFilter();
  void UpdateUploadCap(int64_t nowMs);
  void HoldWebSeeds(Job& job, int64_t nowMs);
  void SyncWebSeeds(FileState& f);
  void EndSharing(Job& job);
  void LogTransfers(const Job& job, const char* what);
  void WritePendingLogs(bool all);
  void HandleAlerts();
  void HandleAlert(libtorrent::alert* a);
  void OnMetainfo(std::unique_ptr<FetchResult> result);
  void OnProbe(std::unique_ptr<ProbeResult> result);
  void StartDownload(Job& job, bool startAgain);
  void FileFinished(Job& job, size_t index);
  void ApplySpeed(Job& job);
  void ReportProgress(Job& job, int64_t now);
  void SaveResume(Job& job);
  void RemoveJob(uint32_t engineJobId);
  Job* FindJob(uint32_t engineJobId);
  Job* FindJobByJobId(uint32_t jobId);
  Job* FindJobByKey(const std::string& key);
  std::string ResumeFolder(const std::string& key) const;
  void SeedFailed(Job& job, size_t index, const std::string& url);
  void JoinFinishedThreads();

  EngineOptions options_;
  SharingSettings sharing_;
  EngineLog log_;
  // Transfer lines written once the connections' counters have settled.
  struct PendingLog {
    int64_t dueMs = 0;
    std::string text;
    std::vector<std::shared_ptr<TransferCounters>> counters;
  };
  std::vector<PendingLog> pendingLogs_;
  // Web-seed addresses a filtered session (lan, off) lets through.
  std::set<std::string> seedAddresses_;
  // Download rate of the whole engine: per-second samples of the last ten
  // seconds and the best ten-second mean so far, for a percentage upload cap.
  std::vector<int64_t> rateSamples_;
  int64_t bestRate_ = 0;
  int64_t uploadCap_ = -1;
  int64_t tickBytes_ = 0;  // downloaded since the last tick
  int64_t lastRateMs_ = 0;
  std::unique_ptr<libtorrent::session> session_;
  std::map<uint32_t, std::unique_ptr<Job>> jobs_;
  // Files of stopped jobs whose resume data is being written: the record's path.
  std::map<libtorrent::torrent_handle, std::string> stopping_;
  std::vector<IEngineReporter*> reporters_;
  uint32_t nextEngineJobId_ = 1;
  uint32_t timer_ = 0;
  int64_t lastResumeSave_ = 0;
  bool networkUp_ = true;
  // Fetch and probe threads; each sets its flag when it has posted its result.
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Worker> workers_;
  std::shared_ptr<std::atomic<bool>> closing_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace localengine
