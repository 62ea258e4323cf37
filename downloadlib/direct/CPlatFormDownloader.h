// The direct route: downloads a job's files itself over HTTP or HTTPS.
//
// For each started job it first has the sizes checked (files of unknown size are
// measured, each against the free space of its folder's file system), then runs
// one download session over all the job's files, and turns the checker's and the
// session's events into the job's events: size info, progress, file done,
// notices and the finish. When a job ends or is stopped, the bytes each URL
// served go to the relay as a traffic report. Once a second per job it watches
// the network state (notices 515 and 516; nothing is stopped).
//
// A job whose resume record (kept by its session, see CPlatformSession) holds
// files of an earlier run that are still in the folder asks the host, after the
// size check, whether to continue them (event 524); its session starts with
// the answer: the recorded files continue, or everything starts anew.
//
// Jobs run side by side, each with its own checker and session. Created and
// destroyed by the job manager; everything runs on the worker thread under the
// library lock. An entry may be destroyed inside its own checker's or session's
// event (a failure, the end, or a host callback that stops the job); they do
// nothing further after such an event.
#pragma once

#include <memory>
#include <vector>

#include "downloadlib/CJobDownloader.h"
#include "downloadlib/direct/CPlatformReporter.h"
#include "downloadlib/direct/ICheckerEventListener.h"
#include "downloadlib/direct/IPlatFormSessionEventListener.h"
#include "downloadlib/direct/PlatformJobEntry.h"

class CPlatFormDownloader : public CJobDownloader,
                            public IPlatFormSessionEventListener,
                            public ICheckerEventListener {
 public:
  // manager receives the route's notifications (not owned). Makes the reporter.
  explicit CPlatFormDownloader(IJobDownloadEventListener* manager);
  // Under the lock: destroys every entry and the reporter, writes
  // "CPlatFormDownloader Destroy". The jobs may already be gone; they are not
  // touched.
  ~CPlatFormDownloader() override;

  // Route contract: 517 when the route has an entry for the job, 519 while the
  // network is down, else the size check starts and 512.
  int Start(CJob* job) override;
  // Sends the job's traffic report and drops its entry.
  void Stop(CJob* job) override;
  // The network state check.
  void Tick(CJob* job) override;
  // The host's answer to the job's resume question: its session starts, with
  // the earlier run's files or without them. Nothing when no question is open.
  int ResumeAnswer(CJob* job, uint8_t resume, uint8_t applyToAll) override;

  // IPlatFormSessionEventListener (context: the job's entry)
  void OnSessionComplete(void* context) override;
  void OnSessionFailed(void* context, const char* text) override;
  void OnFileComplete(void* context, const JobFileEntry& record) override;
  void OnSessionProgress(void* context) override;
  void OnFileOpened(const char* fullPath, void* context) override;
  void OnSessionNotice(void* context, int code, const char* url) override;

  // ICheckerEventListener (context: the job's entry)
  void OnSizeCheckComplete(void* context, const SizeCheckResult& result) override;
  void OnSizeCheckError(void* context, int code, const char* text) override;

 private:
  PlatformJobEntry* Entry(const CJob* job) const;
  bool Owns(const PlatformJobEntry* entry) const;
  // Takes the entry out of the list and destroys it with its checker and session.
  void DestroyEntry(PlatformJobEntry* entry);
  void UpdateProgress(PlatformJobEntry* entry);
  void SendTrafficReport(PlatformJobEntry* entry);
  // Starts the job's session, continuing the given files of an earlier run.
  void StartSession(PlatformJobEntry* entry, std::vector<DirectResumeFile> earlier);

  std::vector<std::unique_ptr<PlatformJobEntry>> entries_;
  std::unique_ptr<CPlatformReporter> reporter_;
};
