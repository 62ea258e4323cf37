// A direct download session: downloads the files of one job, one after another,
// straight from the web server over HTTP or HTTPS into the job's folders.
//
// The session works on its own copies of the job's file entries. Every request
// is an HttpExchange of its own (receive-limited by the connection's own action,
// against the session's ReceiveBudget) and asks for the bytes from where the
// local file ends: a file is truncated only at its first opening in the session,
// so a retry, a redirect or a switch to the next alternative URL continues where
// the last request stopped instead of starting over. A partial answer must start
// exactly there; a whole answer (200) to a ranged request rewrites the file from
// its first byte. A resumed request carries If-Range with the validator of the
// answer whose bytes the file holds, so a file changed on the server comes whole
// (200) instead of being spliced; a resumed part whose total or validator
// differs from that answer's is refused and the file starts over from its first
// byte. No answer
// is written past the size announced for the file (the entry's, or the one the
// size check measured): a longer one fails the file. Which URL a request goes to, and how long a retry waits, is
// the request plan's (direct-download rules): each URL alternative ("|" in the
// URL text) gets three requests, not counting those that moved bytes of the
// file; redirects are followed (relative ones resolved against the request's
// URL) up to ten in a row, never from https to anything else.
//
// With a resume record (the job's, in the library's data folder) the session
// keeps, for every file it made, the version its bytes are, the file's identity
// and how far it got: written when a version is named, once a second while
// bytes arrive, and when a file or the session ends. Files handed to it from an
// earlier run's record continue that run's file (reopened by identity, never
// another file put under the name) with If-Range; a recorded complete file that
// is still whole is not fetched at all.
//
// When told to, before a file's first request the session asks for "<URL>.torrent" beside
// it (the first alternative's). When that is metainfo of the file, every piece
// is checked against its SHA-1 as it is written, and the bytes an earlier run
// left are checked (read back by the file's identity) before the file
// continues: a piece of those that fails is fetched again by range (only the
// pieces that fail, each checked before it is written in place), and a piece
// that fails as it arrives is dropped and asked for again, from the next
// alternative when there is one. Without metainfo the file is taken as it
// comes.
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
#include "downloadlib/base/AliveFlag.h"
#include "downloadlib/base/Sha256Digest.h"
#include "downloadlib/direct/DirectResumeRecord.h"
#include "downloadlib/direct/IPlatFormSessionEventListener.h"
#include "downloadlib/direct/PieceVerifier.h"
#include "downloadlib/direct/PlatformReportRecord.h"
#include "downloadlib/direct/RequestRetry.h"
#include "downloadlib/http/HttpExchange.h"
#include "downloadlib/http/ReceiveBudget.h"
#include "downloadlib/http/RequestPlan.h"
#include "downloadlib/rules/TransferRules.h"
#include "ndx/nodrixqos/layers/nwIHttpClientExEventListener.h"
#include "sys/File.h"

class CPlatformSession : public nwIHttpClientExEventListener {
 public:
  // Receive limits of a request's connection, bytes per second.
  static constexpr uint32_t kFullSpeedLimit = 104857600;
  static constexpr uint32_t kReducedSpeedLimit = transferrules::kSlowRate;
  static constexpr uint32_t kRetryTimerTag = 0x3000001;
  // The largest metainfo taken: far more than the hashes of a file of many GiB.
  static constexpr size_t kMaxMetainfoBytes = 4u << 20;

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
  // The receive limit a request opens with, bytes per second: the start flag's,
  // or the player's download limit when that is lower.
  uint32_t ReceiveLimit() const;
  // Once a second: a running request takes a changed limit at once, so that the
  // player's new download limit holds within the current file.
  void FollowReceiveLimit();
  // Before StartSession: whether files are checked against the metainfo
  // published beside them (off: no metainfo is asked for).
  void SetVerifyPieces(bool verify);
  // Before StartSession: whether every complete file's SHA-256 is taken (and
  // handed with its completion in the entry's sha256).
  void SetFileDigests(bool digests) { digestFiles_ = digests; }
  // Before StartSession: the record file the session keeps (empty: none), and
  // the files of an earlier run to continue (the record's, when the host chose
  // to resume; empty to start every file anew).
  void SetResumeRecord(std::string path, std::vector<DirectResumeFile> resumeFrom);
  // Copies the entries that have a URL and a folder (every entry of a job does)
  // and makes the first request. Once only. measuredSizes gives the size of
  // files whose entry has none (by file index), so that a file's progress has
  // its whole and no answer writes past it; a file without either counts size
  // 0 and is not bounded.
  void StartSession(const std::vector<std::unique_ptr<JobFileEntry>>& entries,
                    const std::map<int, int64_t>& measuredSizes = {});

  // Bytes of the session's files present on disk.
  int64_t GetSessionBytes() const { return bytesTotal_; }
  // Bytes an earlier run left that the session continues (not received now).
  int64_t ResumedBytes() const { return resumedBytes_; }
  // One report record per file that received bytes, in file order: sets *count
  // and, when records is given, fills that many records.
  void GetSessionReport(PlatformReportRecord* records, int* count) const;
  // The file being downloaded (the session's copy), or null.
  const JobFileEntry* CurrentRecord() const;
  // Bytes of the current file present on disk; 0 without a current file.
  int64_t CurrentFileBytes() const;
  // Whether a request is under way (not failed, or waiting for its retry).
  bool Requesting() const { return exchange_.Running(); }

  // nwIHttpClientExEventListener (the HTTP client layer of the current request).
  void OnHttpHead(int32_t context) override;
  int32_t OnHttpData(int32_t context, const uint8_t* data, int32_t length) override;
  void OnHttpComplete(int32_t context) override;
  void OnHttpClosed(int32_t context) override;
  void OnHttpConnectTimeout(int32_t context) override;
  void OnHttpRecvTimeout(int32_t context) override;

 private:
  // The session's copy of a file entry with what it knows about the local file.
  struct Record {
    JobFileEntry entry;
    bool opened = false;         // opened before in this session: kept, not truncated
    sys::FileIdentity identity;  // the file this session made under the name
    int64_t present = 0;         // bytes on disk, as counted in bytesTotal_
    int64_t announced = -1;      // the size the file may reach; -1: not bounded
    // The version of the file on the server whose bytes are on disk: the
    // If-Range value of the answer that began them (empty: none) and its total
    // length (-1: not known).
    std::string validator;
    int64_t versionTotal = -1;
    // Handed over from an earlier run's record: the first opening continues
    // that run's file, and one recorded complete is not fetched again.
    bool resumed = false;
    bool recordedComplete = false;
    bool complete = false;
    // The metainfo beside the file was asked for; the piece hashes it gave.
    bool metainfoAsked = false;
    std::unique_ptr<PieceVerifier> verifier;
    // Runs of whole pieces on disk that failed their check (an earlier run's
    // bytes), as byte ranges [first, end): fetched again by range before the
    // file goes on. Their bytes are not counted as present until they pass.
    std::vector<std::pair<int64_t, int64_t>> repairs;
    int64_t repairBytes = 0;
    // Every damaged piece was fetched again: a file that reaches its version's
    // length so is whole without a further request.
    bool repaired = false;
  };

  Record* Current() { return current_ < files_.size() ? &files_[current_] : nullptr; }
  void LoadCandidates();
  // Opens the current file; on failure *reason says why.
  bool OpenLocalFile(std::string* reason);
  void CloseLocalFile();
  void MakeRequest();
  void TearDown();
  // The current file is complete: on to the next, or the end of the session.
  void CompleteFile();
  // Closes the complete current file and tells the listener; true when there
  // is a next file to fetch (false: the session ended, or was destroyed).
  bool FinishCurrentFile();
  // Whether the current file, just opened, is the whole file an earlier run
  // recorded complete.
  bool HoldsRecordedWholeFile() const;
  // Writes the resume record: always when forced, else at most once a second.
  void SaveRecord(bool force);
  // Asks for the current file's metainfo; true while that request runs.
  bool FetchMetainfo();
  // The metainfo request ended (with or without metainfo): the file's own
  // request follows, from the retry timer when the connection closed.
  void EndMetainfo(bool closed);
  // Checks the bytes of the open file that its verifier has not seen (an
  // earlier run's) and drops them from the first piece that fails; false when
  // the session failed.
  bool CatchUpPieces();
  // Drops the current file's bytes from offset on; false when it could not.
  bool DropFrom(int64_t offset);
  // A piece the running request completed failed its hash: its bytes go (or,
  // fetched by range, never reach the file) and the piece is asked for again.
  void PieceFailed(int64_t piece);
  // A piece on disk failed its check: it joins the current file's repairs.
  void AddRepair(int64_t piece);
  // The repairs are dropped (the file starts over); their bytes count again
  // as whatever the file's new course makes them.
  void ClearRepairs();
  // Bytes of a repair request: whole pieces that pass are written in place.
  void RepairData(const uint8_t* data, size_t length);
  // The request failed: what the plan decided runs from the retry's tick.
  void RetryLater(RequestPlan::Decision decision);
  void Retry(RequestPlan::Decision decision);
  // The candidates are used up: the file fails with the last URL tried and why
  // its last request failed.
  void GiveUp();
  // The file fails: "<URL>: <why>" once in the service log and as the failure
  // event's text; no further request.
  void Fail(const std::string& url, const std::string& why);
  // Writes the one service-log line of a failed file and returns its text.
  static std::string LogFailure(const std::string& url, const std::string& why);
  // Empties the current file for an answer from its first byte; false when the
  // file could not be emptied.
  bool StartFileOver();
  // The If-Range value the running answer offers (empty: none).
  std::string AnswerValidator() const;
  // The answer beginning the file's bytes names the version they come from.
  void RememberVersion(int64_t total);
  // An answer that would make the current file end at `end` bytes, past the
  // size announced for it: fails the session (true). Nothing of it is written.
  bool FailIfLargerThanAnnounced(int64_t end);

  std::vector<Record> files_;
  size_t current_ = 0;
  HttpExchange exchange_;
  uint32_t requestLimit_ = 0;  // the running request's receive limit
  int fullSpeed_ = 1;
  int64_t bytesTotal_ = 0;
  sys::File file_;
  // Where the current file's requests go.
  RequestPlan plan_;
  std::string path_;
  IPlatFormSessionEventListener* listener_ = nullptr;
  void* listenerContext_ = nullptr;

  // The offset the current request asked for (its Range start), and the bytes
  // it has written since.
  int64_t requestOffset_ = 0;
  int64_t requestBytes_ = 0;
  // The running request asks for the current file's first repair run; the
  // bytes of the piece it is receiving, written once the piece passed.
  bool repairing_ = false;
  int64_t repairEnd_ = 0;
  std::string repairPiece_;
  // Why the current request failed, for the file's failure line: set where the
  // session ends a request itself (an answer it cannot use), else the
  // connection's own reason when it closes. Cleared with every new request.
  std::string why_;
  // Set once a write found the disk full: later bytes are dropped uncounted and
  // no further request is made; the host stops the job on the notice.
  bool diskFull_ = false;
  // Set once the session has ended (failed, complete, or stopped by a full disk).
  bool finished_ = false;
  // Set while the current file's metainfo is being fetched, with its bytes.
  bool verifyPieces_ = false;
  bool fetchingMetainfo_ = false;
  std::string metainfo_;
  // The job's resume record (empty: none), what an earlier run left in it, and
  // when it was last written (seconds; -1: not yet).
  std::string recordPath_;
  std::vector<DirectResumeFile> resumeFrom_;
  int64_t lastSave_ = -1;
  int64_t resumedBytes_ = 0;
  // The SHA-256 of the current file's bytes from its first on, as far as they
  // were written or read back in order (-1: not in order, the complete file
  // is read once more): a complete file's digest comes with its completion.
  bool digestFiles_ = false;
  Sha256Digest digest_;
  int64_t digested_ = 0;
  // Feeds bytes at offset of the current file to digest_ when they follow
  // what it holds.
  void Digest(int64_t offset, const uint8_t* data, size_t length);
  // The receive limit holds for the session, not for each request's connection.
  ReceiveBudget budget_;
  RequestRetry retry_{kRetryTimerTag, [this](RequestPlan::Decision decision) { Retry(decision); }};
  // The listener may destroy the session inside an event. Last member.
  AliveFlag alive_;
};
