// A direct download session: downloads the files of one job, one after another,
// straight from the web server over HTTP or HTTPS into the job's folders.
//
// The session works on its own copies of the job's file entries. Every request
// gets a fresh connection (receive-limited by the connection's own action) and
// asks for the bytes from where the local file ends: a file is truncated only at
// its first opening in the session, so a retry, a redirect or a switch to the
// next alternative URL continues where the last request stopped instead of
// starting over. A partial answer must start exactly there; a whole answer (200)
// to a ranged request rewrites the file from its first byte. Each URL
// alternative ("|" in the URL text) gets three requests; redirects are followed
// (relative ones resolved against the request's URL) up to ten in a row.
//
// The owner (the direct-route downloader) creates it, sets the listener and the
// speed flag, starts it once and destroys it; the listener may destroy it from
// inside any event, and the session touches nothing after such an event. After
// OnSessionFailed, OnSessionComplete or a disk-full notice it makes no further
// request.
//
// Worker thread, under the library lock. Connections are released through the
// deferred-release collector, never inside their own call chain.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "downloadlib/JobFileEntry.h"
#include "downloadlib/direct/IPlatFormSessionEventListener.h"
#include "downloadlib/direct/PlatformReportRecord.h"
#include "ndx/nodrixqos/core/tvSmartPtr.h"
#include "ndx/nodrixqos/layers/nwIHttpClientExEventListener.h"
#include "ndx/nodrixqos/platform/cpCTimer.h"
#include "ndx/nodrixqos/platform/tvIQoSContext.h"
#include "sys/File.h"

class tvIHttpClientExLayer;

class CPlatformSession : public nwIHttpClientExEventListener {
 public:
  static constexpr int kRequestsPerCandidate = 3;
  static constexpr int kMaxConsecutiveRedirects = 10;
  static constexpr int32_t kConnectTimeoutSeconds = 3;
  static constexpr int32_t kIdleLimitSeconds = 3;
  // Receive limits of a request's connection, bytes per second.
  static constexpr uint32_t kFullSpeedLimit = 104857600;
  static constexpr uint32_t kReducedSpeedLimit = 393216;
  // A retry after a lost connection waits for the next timer tick, so that it
  // never runs inside the closing connection's call chain, and never once the
  // library's loop has ended.
  static constexpr uint32_t kRetryDelayMs = 10;
  static constexpr uint32_t kRetryTimerTag = 0x3000001;

  CPlatformSession();
  // Stops the retry timer, tears the connection down and closes the local file.
  virtual ~CPlatformSession();

  CPlatformSession(const CPlatformSession&) = delete;
  CPlatformSession& operator=(const CPlatformSession&) = delete;

  // The listener (not owned) and the value passed back with every event; the
  // owner clears both with nulls before destroying the session.
  void SetSessionListener(IPlatFormSessionEventListener* listener, void* context);
  // Non-zero: the full receive limit; 0: the reduced one.
  void SetFullSpeed(int flag);
  // Copies the entries that have a URL and a folder (every entry of a job does)
  // and makes the first request. Once only. measuredSizes gives the size of
  // files whose entry has none (by file index), so that a file's progress has
  // its whole; a file without either counts size 0.
  void StartSession(const std::vector<std::unique_ptr<JobFileEntry>>& entries,
                    const std::map<int, int64_t>& measuredSizes = {});

  // Bytes of the session's files present on disk.
  int64_t GetSessionBytes() const { return bytesTotal_; }
  // One report record per file that received bytes, in file order: sets *count
  // and, when records is given, fills that many records.
  void GetSessionReport(PlatformReportRecord* records, int* count) const;
  // The file being downloaded (the session's copy), or null.
  const JobFileEntry* CurrentRecord() const;
  // Bytes of the current file present on disk; 0 without a current file.
  int64_t CurrentFileBytes() const;

  // nwIHttpClientExEventListener (the HTTP client layer of the current request).
  void OnHttpConnected(int32_t context) override;
  void OnHttpHead(int32_t context) override;
  int32_t OnHttpData(int32_t context, const uint8_t* data, int32_t length) override;
  void OnHttpComplete(int32_t context) override;
  void OnHttpSendDrained(int32_t context) override;
  void OnHttpClosed(int32_t context) override;
  void OnHttpConnectTimeout(int32_t context) override;
  void OnHttpRecvTimeout(int32_t context) override;
  void OnHttpHostUnreach(int32_t context) override;

 private:
  // The session's copy of a file entry with what it knows about the local file.
  struct Record {
    JobFileEntry entry;
    bool opened = false;         // opened before in this session: kept, not truncated
    sys::FileIdentity identity;  // the file this session made under the name
    int64_t present = 0;         // bytes on disk, as counted in bytesTotal_
  };

  Record* Current() { return current_ < files_.size() ? &files_[current_] : nullptr; }
  void LoadCandidates();
  // Opens the current file; on failure *reason says why (empty: the URL text).
  bool OpenLocalFile(std::string* reason);
  void CloseLocalFile();
  void MakeRequest(bool resetAttempts);
  // Closes the request's connection; the close comes back as OnHttpClosed, which
  // counts the request as failed and schedules the next one.
  void AbandonRequest();
  void TearDown();
  // The current file is complete: on to the next, or the end of the session.
  void CompleteFile();
  // The request ended without the whole body: retry from the timer tick.
  void ScheduleRetry();
  static void OnRetryTimer(void* self);
  void Retry();
  // Moves to the next candidate; false (after the failure event) when none is left.
  bool NextCandidate();
  void Fail(const std::string& text);
  void DropBytesOfCurrentFile(int64_t newPresent);
  // Adds received bytes to the current second's count.
  void CountReceived(int64_t bytes);
  // What the session may still receive in the socket manager's current second.
  uint32_t ReceiveBudgetLeft(uint32_t limit) const;

  std::vector<Record> files_;
  size_t current_ = 0;
  tvSmartPtr<tvIQoSContext> stack_;
  tvIHttpClientExLayer* http_ = nullptr;  // the layer of stack_, uncounted
  int attempts_ = 0;
  int fullSpeed_ = 1;
  int64_t bytesTotal_ = 0;
  sys::File file_;
  size_t candidateIndex_ = 0;
  std::string url_;
  std::string path_;
  std::vector<std::string> candidates_;
  IPlatFormSessionEventListener* listener_ = nullptr;
  void* listenerContext_ = nullptr;

  // The offset the current request asked for (its Range start).
  int64_t requestOffset_ = 0;
  int redirects_ = 0;
  // Set once a write found the disk full: later bytes are dropped uncounted and
  // no further request is made; the host stops the job on the notice.
  bool diskFull_ = false;
  // Set once the session has ended (failed, complete, or stopped by a full disk).
  bool finished_ = false;
  // The receive limit holds for the session, not for each request's connection:
  // the bytes received in the socket manager's current second (by its tick
  // count), so that the next request's connection may use what is left of that
  // second at once instead of idling until the next tick.
  bool meterStarted_ = false;
  uint32_t meterTick_ = 0;
  int64_t receivedThisTick_ = 0;
  tvSmartPtr<cpCTimer> retryTimer_;
  // Cleared by the destructor, so that code after an event can tell whether the
  // listener destroyed the session.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
