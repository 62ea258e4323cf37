// The engine's core: jobs of files downloaded by libtorrent with the publisher's
// HTTP(S) server as web seed, their resume data, and what the engine reports.
// Engines that download the same files share pieces with each other, within the
// settings of the engine folder (SharingSettings): an upload cap for every peer,
// a short sharing time after a job, and peers asked before the servers.
//
// The core wires the session to parts that each keep one concern: the job table
// (JobTable), when web seeds are asked (WebSeedPolicy), the upload cap
// (UploadCap), resume records (ResumeStore), the fetches off the engine's thread
// (Fetcher, MetainfoFetch), the log's transfer lines (TransferLog) and the
// files its torrents read and write (DescriptorDiskIo). Its answers to the
// session's alerts, to failing web seeds and to files changed under it are in
// EngineAlerts.cpp.
//
// The protocol side turns commands into the calls below and reporter calls into
// messages; the core knows nothing of frames. Everything runs on the thread of
// the message loop the core was made on (the engine's main thread); metainfo
// fetches and web-seed probes run on the fetcher's threads and come back through
// a posted wake-up.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <libtorrent/fwd.hpp>
#include <libtorrent/torrent_handle.hpp>

#include "localengine/DescriptorDiskIo.h"
#include "localengine/EngineInterface.h"
#include "localengine/EngineLog.h"
#include "localengine/Fetcher.h"
#include "localengine/JobTable.h"
#include "localengine/RepeatedLines.h"
#include "localengine/ResumeStore.h"
#include "localengine/SharingSettings.h"
#include "localengine/StartBudget.h"
#include "localengine/TransferLog.h"
#include "localengine/UploadCap.h"
#include "sys/MessageLoop.h"

namespace localengine {

struct JobMetainfo;

struct EngineOptions {
  std::string folder;  // the engine folder: resume data, settings and log live in it
  // The address peers reach the engine at and its connections to peers come
  // from, "ADDR" or "ADDR:PORT"; empty: every interface, any port.
  std::string peerInterface;
  // How many files of a job download at a time, and how many of its finished
  // files stay in the session as seeds while it shares.
  size_t fileWindow = 16;
  size_t keptSeeds = 32;
  // The session's alert queue bound; 0 keeps libtorrent's.
  int alertQueue = 0;
  // Bytes of files started per second (StartBudget): what one second's
  // finished files may leave held in libtorrent's closed connections.
  int64_t startBytesPerSecond = 12 << 20;
};

class EngineCore : public sys::MessageTarget, public IEngineCommands {
 public:
  // Codes of the engine's notices and results.
  static constexpr uint8_t kNoticeDiskFull = 1;
  // A file has no usable metainfo, or no source that delivers.
  static constexpr uint32_t kResultGivenBack = 1;
  // States of the state message.
  static constexpr uint32_t kStateIdle = 0;
  static constexpr uint32_t kStateDownloading = 1;
  static constexpr uint32_t kStateSharing = 2;  // only finished jobs, shared for a while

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
  // after it finished. A job that waits for its client (a resume question, a
  // full disk) keeps no engine up: the client hands it over again to the next one.
  bool Busy() const;

  intptr_t procedure(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

 private:
  // Jobs.
  void FetchMetainfo(Job& job);
  void OnMetainfo(uint32_t engineJobId, size_t first, JobMetainfo result);
  void StartDownload(Job& job, bool startAgain);
  bool RoomForFiles(Job& job, bool startAgain);
  bool StartFiles(Job& job);
  bool AddTorrent(Job& job, size_t index);
  void FileFinished(Job& job, size_t index);
  void ApplySpeed(Job& job);
  void ReportProgress(Job& job, int64_t nowMs);
  void SaveResume(Job& job);
  void DropTorrent(JobFile& file);
  void RemoveJob(uint32_t engineJobId);
  void EndSharing(Job& job);
  void LogTransfers(const Job& job, const char* what);
  // Web seeds.
  void TickWebSeeds(Job& job, int64_t nowMs);
  void SeedFailed(Job& job, size_t index, const std::string& url);
  void ProbeSeed(const Job& job, size_t index, const std::string& url, bool failed);
  void OnProbe(uint32_t engineJobId, size_t index, const std::string& url, bool failed, long status,
               int64_t retryAfter);
  // Drops the file's web seeds on servers found to ignore byte ranges.
  void DropRangeless(Job& job, size_t index);
  void DropSeed(Job& job, size_t index, const std::string& url, const char* why);
  bool SourcesStalled(Job& job, int64_t nowMs);
  void GiveBack(Job& job);
  void LogRepeated(int64_t nowMs, const std::string& line);
  // The session.
  void Tick();
  void UpdateUploadCap(int64_t nowMs);
  void UpdateAddressFilter();
  // The settings file changed: its sharing and limits take effect at once.
  void ReloadSharing();
  void HandleAlerts();
  void HandleAlert(libtorrent::alert* a);
  void OnTorrentAlert(libtorrent::alert* a, Job& job, size_t index);
  void OnResumeData(const libtorrent::torrent_handle& handle, const libtorrent::add_torrent_params* params);
  void OnListening(uint16_t port);
  void OnStatus(const std::vector<libtorrent::torrent_status>& statuses);
  void AskAllStatuses();
  void OnFileError(Job& job, size_t index, const libtorrent::error_code& error);
  // Whether the name of a job's file still leads to the file its torrent
  // opened; when not, the job fails (or its sharing ends) and false comes back.
  bool FileInPlace(Job& job, size_t index);
  void CheckFilesInPlace();

  EngineOptions options_;
  SharingSettingsFile settingsFile_;
  SharingSettings sharing_;
  EngineLog log_;
  TransferLog transferLog_{log_};
  RepeatedLines repeated_;
  ResumeStore resume_;
  UploadCap uploadCap_;
  StartBudget startBudget_;
  int64_t tickBytes_ = 0;  // downloaded since the last tick
  // Web-seed addresses a filtered session (lan, off) lets through.
  std::set<std::string> seedAddresses_;
  // The files the session's torrents are to open, shared with its disk back end.
  std::shared_ptr<DiskFiles> diskFiles_ = std::make_shared<DiskFiles>();
  std::unique_ptr<libtorrent::session> session_;
  JobTable jobs_;
  // Files of stopped jobs whose resume data is being written: the record's path
  // and the file's.
  struct Stopping {
    std::string record;
    std::string file;
  };
  std::map<libtorrent::torrent_handle, Stopping> stopping_;
  std::vector<IEngineReporter*> reporters_;
  uint32_t timer_ = 0;
  int64_t lastResumeSaveMs_ = 0;
  size_t torrentsLeft_ = 0;  // since the last tick
  std::set<uint16_t> listenPorts_;  // the session's own, barred to peers
  bool networkUp_ = true;
  Fetcher fetcher_;
};

}  // namespace localengine
