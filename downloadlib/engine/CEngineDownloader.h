// The engine route: downloads nothing itself. It has the local download engine
// brought up to date and started by a launcher, connects to it on
// 127.0.0.1:utEnginePort() with the local engine client layer, hands each job's
// file list to it and turns the engine's messages into the jobs' events. When
// the engine cannot be updated, started or reached it gives its jobs back to the
// job manager, which moves them to the direct route; a job the engine gives up
// moves alone.
//
//   job manager ── owns ──> CEngineDownloader ── owns ──> launcher (IEngineLauncher)
//        ^                     │  └─ holds ──> connection ── local engine client layer
//        └── IJobDownloadEventListener ┘          (events: nwICDNLocalClientEventListener)
//
// Launching → connecting → connected (jobs handed over) → closed → launching
// again, at most 5 relaunches in a row unless the connection that closed had
// lived more than 30 seconds; then the route reports itself unavailable.
//
// Created and destroyed by the job manager; everything runs on the worker thread
// under the library lock. The manager destroys this route from inside its
// handlers (the fallbacks), so a fallback call is always the last thing a
// handler does.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "downloadlib/CJobDownloader.h"
#include "downloadlib/IEngineRoute.h"
#include "downloadlib/base/AliveFlag.h"
#include "downloadlib/engine/IEngineLauncher.h"
#include "downloadlib/engine/ILauncherEventListener.h"
#include "ndx/nodrixqos/core/tvSmartPtr.h"
#include "ndx/nodrixqos/layers/nwICDNLocalClientEventListener.h"
#include "ndx/nodrixqos/layers/tvICDNLocalClientLayer.h"
#include "ndx/nodrixqos/platform/tvIQoSContext.h"

class CEngineDownloader : public CJobDownloader,
                          public ILauncherEventListener,
                          public nwICDNLocalClientEventListener,
                          public IEngineRoute {
 public:
  static constexpr int kMaxRelaunches = 5;
  static constexpr int64_t kLongLivedSeconds = 30;
  static constexpr int32_t kConnectTimeoutSeconds = 1;
  // A job the engine accepted and then said nothing about for longer than this
  // (while the host is not being asked about it) is taken to be lost, and goes
  // to the direct route.
  static constexpr int64_t kSilentEngineSeconds = 30;
  // A whole list above this many bytes goes to the engine in pieces.
  static constexpr uint64_t kMaxWholeList = 130047;
  static constexpr size_t kMaxEngineText = 259;

  // Averages the last speeds the engine reported: a ring of 10 samples.
  class SpeedMeter {
   public:
    static constexpr int kSamples = 10;
    // Samples older than this many seconds before the newest do not count.
    static constexpr int64_t kWindowSeconds = 10;
    // Stores the sample in the next slot of the ring.
    void Add(int64_t time, int32_t value);
    // The integer mean of the stored samples whose time is not zero and not more
    // than kWindowSeconds before the newest sample's; 0 when none counts.
    int32_t Average() const;
    // Forgets every sample.
    void Reset() { *this = SpeedMeter(); }

   private:
    struct Sample {
      int64_t time = 0;
      int32_t value = 0;
    };
    Sample samples_[kSamples];
    int newest_ = -1;
  };

  // One job handed to the engine.
  struct Record {
    int engineJobId = -1;  // until the engine accepts the job
    int jobId = 0;
    CJob* job = nullptr;  // not owned
    int64_t heardAt = 0;  // when the engine last spoke of the job
    bool asking = false;  // the host is being asked whether to resume
  };

  // manager: not owned. makeLauncher is called at every launch, the first one
  // here.
  CEngineDownloader(IJobDownloadEventListener* manager, EngineLauncherFactory makeLauncher);
  // Closes the connection, destroys the launcher, forgets the records and writes
  // "[MeshloadLib] CEngineDownloader Destroy". The jobs may be gone already;
  // they are not touched.
  ~CEngineDownloader() override;

  // --- Route contract (CJobDownloader slots 1, 2, 3, 5) ---

  // LIB_ERR_FAILED when the job was handed over already, LIB_ERR_NETWORK_DOWN
  // while the network is down; while not connected LIB_OK and the job waits for
  // the connection; else its commands go to the engine and LIB_OK.
  int Start(CJob* job) override;
  // Forgets the job's record and, with a connection, tells the engine to stop it.
  void Stop(CJob* job) override;
  // The network state check; a job the engine has gone silent about goes to
  // the direct route.
  void Tick(CJob* job) override;
  // Sends the host's answer to the engine's resume question; LIB_OK.
  int ResumeAnswer(CJob* job, uint8_t resume, uint8_t applyToAll) override;
  // slot 7: with a connection, sends the job's option byte to the engine.
  virtual void SendJobOption(CJob* job, uint8_t value);

  // IEngineRoute
  void SetEngineText(const char* text) override;

  // ILauncherEventListener
  void OnLauncherFileSize(const char* url, int64_t size) override;
  void OnLauncherFileProgress(const char* url, int64_t bytes) override;
  void OnEngineReady() override;
  void OnEngineUpdateFailed() override;
  void OnLauncherWaitingForNetwork() override;
  void OnLauncherFailed(int kind) override;

  // nwICDNLocalClientEventListener
  void OnEngineConnected(uint32_t context) override;
  void OnEngineJobAccepted(const nwEngineJobAccepted* m, uint32_t context) override;
  void OnEngineJobFailed(const nwEngineJobFailed* m, uint32_t context) override;
  void OnEngineProgress(const nwEngineProgress* m, uint32_t context) override;
  void OnEngineFileDone(const nwEngineFileDone* m, uint32_t context) override;
  void OnEngineFileDoneDetail(const nwEngineFileDoneDetail* m, uint32_t context) override;
  void OnEngineJobFinished(const nwEngineJobFinished* m, uint32_t context) override;
  void OnEngineNotice(const nwEngineNotice* m, uint32_t context) override;
  void OnEngineNetworkLost(const nwEngineNetworkNotice* m, uint32_t context) override;
  void OnEngineNetworkBack(const nwEngineNetworkNotice* m, uint32_t context) override;
  void OnEngineClosed(uint32_t context) override;
  void OnEngineConnectTimeout(uint32_t context) override;
  void OnEngineResumeQuestion(uint32_t jobId) override;
  void OnEngineState(uint32_t state, uint32_t context) override;
  void OnEngineTransfers(const nwEngineJobTransfer* transfers, uint32_t count, uint32_t context) override;

  // For the tests.
  int LaunchCount() const { return launchCount_; }
  int ProgressCount() const { return progressCount_; }
  bool Connected() const { return connection_ && connectTime_ != 0; }
  const std::list<Record>& Records() const { return records_; }

 private:
  // A new launcher (the old one destroyed first); counts the launch.
  void Launch();
  // Opens the connection to the engine unless one exists; false when no
  // connection could be made.
  bool Connect();
  // Detaches from the layer and hands the connection to the collector.
  void DropConnection(bool close);
  // The connection ended: relaunch, or give up after too many launches. May
  // destroy this route; the caller returns at once.
  void HandleClosed();
  // Sends the job's code, speed mode, engine flag and file list.
  void SendJob(CJob* job);
  // The record of the job a message names, marked heard from now; null for no
  // known job.
  Record* HeardOf(uint32_t jobId);
  Record* FindRecord(uint32_t jobId);
  Record* FindRecord(const CJob* job);
  // True when the connection's other end is a process of this user: checked
  // before the first byte goes out. Closes the connection otherwise and gives
  // up (another user's process) or counts it as failed (a connect to itself);
  // false then, and this route may be gone.
  bool TrustConnection();
  // The engine's file-done message for the job: counted only for a file of the
  // job that is on disk, as a plain file of the listed size; the host learns the
  // job's own path, never one from the message.
  void FileDone(Record* record, const char* path, const char* prefix);
  // The engine no longer has the job (or is told to stop it first): notice
  // 518, and it continues alone on the direct route. May let go of the job.
  void GiveBack(Record* record, bool stopAtEngine);
  void RemoveRecord(const Record* record);
  // Queues the notice for every held job.
  void NoticeAll(int code);

  EngineLauncherFactory makeLauncher_;
  std::unique_ptr<IEngineLauncher> launcher_;
  int launchCount_ = 0;
  tvSmartPtr<tvIQoSContext> connection_;
  tvICDNLocalClientLayer* layer_ = nullptr;  // the connection's top layer
  int64_t connectTime_ = 0;
  std::string engineText_;
  std::list<Record> records_;
  SpeedMeter jobMeter_;
  SpeedMeter fileMeter_;
  int progressCount_ = 0;
  // Cleared first when the route goes, so that a handler whose call destroyed
  // it returns without touching a member. Last member.
  AliveFlag alive_;
};
