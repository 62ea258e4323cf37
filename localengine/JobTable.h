// The engine's jobs and their files, found by engine job id, by a client's job
// id, by key, and by the torrent handle an alert carries.
//
// Torrent handles are keyed in an ordered map: a handle's order (its torrent's
// owner) stays put when the torrent is gone, while its hash does not, so a hash
// map could lose the entry of a removed torrent. The engine's thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>

#include "localengine/EngineInterface.h"
#include "localengine/FileWindow.h"
#include "localengine/SourceHealth.h"
#include "localengine/TransferCounters.h"
#include "localengine/WebSeedPolicy.h"
#include "sys/File.h"

namespace localengine {

struct JobFile {
  FileRequest request;
  std::vector<std::string> urls;  // the URL text's alternatives
  std::string path;
  // The file made ready under the name: the one its torrent reads and writes.
  sys::FileIdentity identity;
  // Its metainfo as fetched, and parsed while the file is in the session.
  std::string metainfoBytes;
  std::shared_ptr<libtorrent::torrent_info> metainfo;
  libtorrent::torrent_handle handle;
  bool done = false;
  // Payload moved for this file, by peers and by servers, and the totals at the
  // last tick.
  std::shared_ptr<TransferCounters> counters = std::make_shared<TransferCounters>();
  int64_t lastFromPeers = 0;
  int64_t lastFromServers = 0;
  int64_t lastTickMs = 0;
  // When its web seeds are asked, from the start of its download; and the web
  // seeds the engine put into the torrent. This and the health are held apart:
  // a job of ten thousand files keeps them for the few in the session only.
  std::unique_ptr<WebSeedPolicy> seeds;
  std::set<std::string> seedsIn;
  // Which of its sources still deliver, from the start of its download.
  std::unique_ptr<SourceHealth> health;
  // The last status libtorrent reported.
  int64_t wantedDone = 0;
  int64_t downloadRate = 0;
  bool checking = false;  // its bytes on disk are being checked
};

struct Job {
  enum class Phase { Fetching, Asking, DiskFull, Downloading, Sharing };
  uint32_t engineJobId = 0;
  uint32_t jobId = 0;
  std::string key;
  uint8_t speedMode = 1;
  IEngineReporter* reporter = nullptr;
  Phase phase = Phase::Fetching;
  std::vector<JobFile> files;
  int64_t startMs = 0;
  int64_t totalBytes = 0;
  int64_t shareUntilMs = 0;  // Sharing: the time its files leave the session
  // The files in the session; from the start of the download.
  FileWindow window;
  bool startAgain = false;  // the download ignores resume records
  // Servers found to answer a byte range with the whole file: no file of the
  // job, started now or later, asks them.
  std::set<std::string> rangelessServers;
  bool diskFullNoticed = false;
  size_t fetchesLeft = 0;  // Fetching: slices of the list whose metainfo is being fetched
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
};

// A new job of a client's request, its files not fetched yet.
std::unique_ptr<Job> makeJob(const JobRequest& request, IEngineReporter* reporter);

// Makes the job's files ready, all of them, so that a refused one leaves no
// download behind: false with the reason in refused, or false when a folder
// lacks the space the files still need. Bytes already there are kept unless the
// job starts again: libtorrent checks them against the metainfo.
bool prepareFiles(Job& job, bool startAgain, std::string* refused);

// What a job reports: its files' last statuses, at a time of the monotonic clock.
ProgressReport progressOf(const Job& job, int64_t nowMs);

class JobTable {
 public:
  // A job's file a torrent is.
  struct Place {
    Job* job = nullptr;
    size_t index = 0;
    JobFile& file() const { return job->files[index]; }
  };

  // Takes a new job and gives it its engine job id.
  Job& Add(std::unique_ptr<Job> job);
  void Remove(uint32_t engineJobId);
  Job* Find(uint32_t engineJobId);
  // The job a client's command names: by engine job id when the client's job id
  // matches, otherwise the client's job by its id. A job that only shares its
  // files is finished for its client: a new job may carry its id.
  Job* FindForCommand(uint32_t engineJobId, uint32_t jobId);
  // The job of a key that does not only share; none for an empty key.
  Job* FindByKey(const std::string& key);
  // A client handed the job over again under a new job id.
  void SetJobId(Job& job, uint32_t jobId);
  // The job's files are finished and only shared from now on.
  void StartSharing(Job& job);

  // A file's torrent is in the session, or has left it.
  void Bind(const libtorrent::torrent_handle& handle, Job& job, size_t index);
  void Unbind(const libtorrent::torrent_handle& handle);
  // The file of a torrent; no job when the torrent belongs to none.
  Place Locate(const libtorrent::torrent_handle& handle);

  const std::map<uint32_t, std::unique_ptr<Job>>& jobs() const { return jobs_; }
  bool empty() const { return jobs_.empty(); }

 private:
  void Unindex(const Job& job);

  std::map<uint32_t, std::unique_ptr<Job>> jobs_;
  std::map<libtorrent::torrent_handle, std::pair<uint32_t, size_t>> torrents_;
  // Jobs that do not only share, by their client's job id and by key.
  std::unordered_map<uint32_t, std::set<uint32_t>> byJobId_;
  std::unordered_map<std::string, uint32_t> byKey_;
  uint32_t nextEngineJobId_ = 1;
};

}  // namespace localengine
