// The direct route's size check for one job: files added with an unknown size
// are measured by up to five sessions at a time; files of known size are only
// added up. One result, or the first failure, goes to the owner.
//
// Created and owned by the direct-route downloader (one per job), started once.
// The owner may destroy the checker inside either of its events; the checker
// does nothing further then. Worker thread, under the library lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "downloadlib/JobFileEntry.h"
#include "downloadlib/base/AliveFlag.h"
#include "downloadlib/direct/CPlatformFileSizeCheckSession.h"
#include "downloadlib/direct/ICheckerEventListener.h"
#include "downloadlib/direct/IPlatformFileSizeCheckSessionEventListener.h"

class CPlatformFileSizeChecker : public IPlatformFileSizeCheckSessionEventListener {
 public:
  static constexpr size_t kMaxActiveSessions = 5;

  CPlatformFileSizeChecker();
  // Destroys the sessions still running.
  virtual ~CPlatformFileSizeChecker();

  CPlatformFileSizeChecker(const CPlatformFileSizeChecker&) = delete;
  CPlatformFileSizeChecker& operator=(const CPlatformFileSizeChecker&) = delete;

  // The owner (not owned) and the value passed back with its events.
  void SetCheckerListener(ICheckerEventListener* listener, void* context);
  // Copies the entries of unknown size (-1) and measures them; the others are
  // added up. Without anything to measure the result is reported at once.
  void StartCheck(const std::vector<std::unique_ptr<JobFileEntry>>& entries);

  size_t ActiveSessions() const { return active_.size(); }

  // IPlatformFileSizeCheckSessionEventListener
  void OnSizeMeasured(CPlatformFileSizeCheckSession* session) override;
  void OnSizeCheckFailed(CPlatformFileSizeCheckSession* session, int code, const char* text) override;

 private:
  void StartSessions();
  void ReportResult();

  std::vector<std::unique_ptr<JobFileEntry>> entries_;
  std::vector<std::unique_ptr<CPlatformFileSizeCheckSession>> active_;
  size_t started_ = 0;
  size_t finished_ = 0;
  int64_t knownTotal_ = 0;
  int64_t knownPresent_ = 0;
  int knownCount_ = 0;
  ICheckerEventListener* listener_ = nullptr;
  void* listenerContext_ = nullptr;
  // The owner may destroy the checker inside an event. Last member.
  AliveFlag alive_;
};
