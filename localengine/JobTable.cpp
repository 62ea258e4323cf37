/*
 * Builds jobs from requests, readies their files, sums up their progress and keeps the maps they
 * are found by. jobs_ owns the jobs; the other maps hold engine job ids, so their lookups end in
 * Find, which gives null for an id no longer there. StartSharing takes a job out of the client id
 * and key indexes while it stays in jobs_, still reachable by engine id and by torrent.
 */
#include "localengine/JobTable.h"

#include <algorithm>

#include "localengine/HttpFetch.h"
#include "localengine/JobFiles.h"
#include "sys/File.h"

namespace localengine {

std::unique_ptr<Job> makeJob(const JobRequest& request, IEngineReporter* reporter) {
  auto job = std::make_unique<Job>();
  job->jobId = request.jobId;
  job->key = request.key;
  job->speedMode = request.speedMode;
  job->reporter = reporter;
  job->files.reserve(request.files.size());
  for (const FileRequest& f : request.files) {
    JobFile file;
    file.request = f;
    file.urls = urlAlternatives(f.url);
    file.path = jobFilePath(f.folder, f.name);
    job->files.push_back(std::move(file));
  }
  return job;
}

// On false, refused tells the cases apart: it holds a reason for a refused file and is empty when
// space is short.
bool prepareFiles(Job& job, bool startAgain, std::string* refused) {
  std::map<std::string, int64_t> needed;  // per folder
  for (JobFile& f : job.files) {
    int64_t present = 0;
    *refused = prepareJobFile(f.request.folder, f.request.name, startAgain ? -1 : f.request.size, &present, &f.identity);
    if (!refused->empty()) return false;
    // libtorrent's files are sparse: a file takes its space as it fills.
    needed[f.request.folder] += std::max<int64_t>(0, f.request.size - present);
  }
  for (const auto& [folder, bytes] : needed) {
    const int64_t free = sys::freeBytes(folder);
    // A negative figure for the free space does not hold the job back.
    if (free >= 0 && free < bytes) return false;
  }
  return true;
}

ProgressReport progressOf(const Job& job, int64_t nowMs) {
  ProgressReport p;
  p.jobId = job.jobId;
  p.engineJobId = job.engineJobId;
  p.fileCount = static_cast<uint32_t>(job.files.size());
  p.totalBytes = job.totalBytes;
  p.elapsedSeconds = (nowMs - job.startMs) / 1000;
  int64_t speed = 0;
  for (const JobFile& f : job.files) {
    const bool running = !f.done && f.handle.is_valid();
    // For three files of 100 bytes, the first done, the second running at 30 and the third not
    // started, the job's doneBytes is 130.
    const int64_t done = f.done ? f.request.size : running ? f.wantedDone : 0;
    const int64_t rate = running ? f.downloadRate : 0;
    p.doneBytes += done;
    speed += rate;
    if (f.done) {
      ++p.filesDone;
    } else if (!p.hasCurrentFile) {
      p.hasCurrentFile = true;
      p.fileSize = f.request.size;
      p.fileDone = done;
      p.fileSpeed = static_cast<uint32_t>(rate);
    }
  }
  p.speed = static_cast<uint32_t>(std::min<int64_t>(speed, 0xFFFFFFFF));
  return p;
}

Job& JobTable::Add(std::unique_ptr<Job> job) {
  job->engineJobId = nextEngineJobId_++;
  // Ids run from 1 to 0xFFFFFFFE; 0 and 0xFFFFFFFF are not given out.
  if (nextEngineJobId_ == 0xFFFFFFFFu) nextEngineJobId_ = 1;
  Job& added = *job;
  byJobId_[added.jobId].insert(added.engineJobId);
  // A later job with the same key takes the entry over.
  if (!added.key.empty()) byKey_[added.key] = added.engineJobId;
  jobs_[added.engineJobId] = std::move(job);
  return added;
}

void JobTable::Remove(uint32_t engineJobId) {
  auto it = jobs_.find(engineJobId);
  if (it == jobs_.end()) return;
  // Before the erase below, as Unindex reads the job's ids and key.
  Unindex(*it->second);
  for (const JobFile& f : it->second->files) {
    if (f.handle.is_valid()) torrents_.erase(f.handle);
  }
  jobs_.erase(it);
}

void JobTable::Unindex(const Job& job) {
  if (auto it = byJobId_.find(job.jobId); it != byJobId_.end()) {
    it->second.erase(job.engineJobId);
    if (it->second.empty()) byJobId_.erase(it);
  }
  // The key may belong to a newer job by now: if job 5 took it over from job 3, unindexing 3 must
  // leave it.
  if (auto it = byKey_.find(job.key); it != byKey_.end() && it->second == job.engineJobId) byKey_.erase(it);
}

Job* JobTable::Find(uint32_t engineJobId) {
  auto it = jobs_.find(engineJobId);
  return it == jobs_.end() ? nullptr : it->second.get();
}

Job* JobTable::FindForCommand(uint32_t engineJobId, uint32_t jobId) {
  Job* job = Find(engineJobId);
  if (job && job->jobId == jobId) return job;
  auto it = byJobId_.find(jobId);
  // The set is ordered, so of engine ids 4 and 9 under one client id, 4 is taken.
  return it == byJobId_.end() || it->second.empty() ? nullptr : Find(*it->second.begin());
}

Job* JobTable::FindByKey(const std::string& key) {
  auto it = byKey_.find(key);
  return key.empty() || it == byKey_.end() ? nullptr : Find(it->second);
}

void JobTable::SetJobId(Job& job, uint32_t jobId) {
  // A sharing job is in neither index and must stay out, or commands and key lookups would find it
  // again.
  if (job.phase == Job::Phase::Sharing) {
    job.jobId = jobId;
    return;
  }
  // Must come before the new id is set, since Unindex finds the old entry by job.jobId.
  Unindex(job);
  job.jobId = jobId;
  byJobId_[jobId].insert(job.engineJobId);
  if (!job.key.empty()) byKey_[job.key] = job.engineJobId;
}

void JobTable::StartSharing(Job& job) {
  Unindex(job);
  job.phase = Job::Phase::Sharing;
}

void JobTable::Bind(const libtorrent::torrent_handle& handle, Job& job, size_t index) {
  // An id and an index rather than pointers, so that Locate can check both before it hands out a
  // place.
  torrents_[handle] = {job.engineJobId, index};
}

void JobTable::Unbind(const libtorrent::torrent_handle& handle) { torrents_.erase(handle); }

JobTable::Place JobTable::Locate(const libtorrent::torrent_handle& handle) {
  auto it = torrents_.find(handle);
  if (it == torrents_.end()) return {};
  Job* job = Find(it->second.first);
  if (!job || it->second.second >= job->files.size()) return {};
  return {job, it->second.second};
}

}  // namespace localengine
