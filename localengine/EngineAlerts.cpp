// The engine core's answers to its session's alerts and to its web seeds'
// failures: resume records written, statuses kept, finished files, file errors,
// files changed under the engine, and the web-seed policy's decisions applied
// to the torrents.
#include <libtorrent/alert_types.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/write_resume_data.hpp>

#include "localengine/EngineCore.h"
#include "localengine/HttpFetch.h"
#include "localengine/JobTorrent.h"
#include "sys/Clock.h"
#include "sys/File.h"

namespace lt = libtorrent;

namespace localengine {
namespace {

std::string jobText(const Job& job) { return "job " + std::to_string(job.jobId); }

// The torrent alerts about a job's file that the engine acts on.
bool isJobAlert(int type) {
  return type == lt::torrent_finished_alert::alert_type || type == lt::tracker_reply_alert::alert_type ||
         type == lt::url_seed_alert::alert_type || type == lt::hash_failed_alert::alert_type ||
         type == lt::peer_ban_alert::alert_type || type == lt::file_error_alert::alert_type;
}

}  // namespace

void EngineCore::HandleAlerts() {
  if (!session_) return;
  std::vector<lt::alert*> alerts;
  session_->pop_alerts(&alerts);
  for (lt::alert* a : alerts) HandleAlert(a);
}

void EngineCore::HandleAlert(lt::alert* a) {
  if (auto* saved = lt::alert_cast<lt::save_resume_data_alert>(a)) {
    OnResumeData(saved->handle, &saved->params);
  } else if (auto* notSaved = lt::alert_cast<lt::save_resume_data_failed_alert>(a)) {
    OnResumeData(notSaved->handle, nullptr);
  } else if (auto* update = lt::alert_cast<lt::state_update_alert>(a)) {
    OnStatus(update->status);
  } else if (isJobAlert(a->type())) {
    const JobTable::Place place = jobs_.Locate(static_cast<lt::torrent_alert*>(a)->handle);
    if (place.job) OnTorrentAlert(a, *place.job, place.index);
  }
}

void EngineCore::OnResumeData(const lt::torrent_handle& handle, const lt::add_torrent_params* params) {
  std::string path;
  if (auto it = stopping_.find(handle); it != stopping_.end()) {
    path = it->second;
    session_->remove_torrent(handle);
    stopping_.erase(it);
  } else if (const JobTable::Place place = jobs_.Locate(handle); place.job && !place.file().done) {
    path = resume_.RecordPath(place.job->key, place.index);
  }
  if (path.empty() || !params) return;
  const std::vector<char> bytes = lt::write_resume_data_buf(*params);
  ResumeStore::Write(path, std::string_view(bytes.data(), bytes.size()));
}

void EngineCore::OnTorrentAlert(lt::alert* a, Job& job, size_t index) {
  JobFile& f = job.files[index];
  if (lt::alert_cast<lt::torrent_finished_alert>(a)) {
    FileFinished(job, index);
  } else if (lt::alert_cast<lt::tracker_reply_alert>(a)) {
    if (job.phase != Job::Phase::Downloading || f.done || !f.seeds || !f.seeds->held()) return;
    // The swarm's seed count of this very answer decides at once, so it is asked
    // for (a rare call: only while a file is held from its start). A batched
    // status would come late when the answer changed nothing else, and engines
    // starting together would wait out the start hold side by side.
    const int seeds = f.handle.status(lt::status_flags_t{}).num_complete;
    if (f.seeds->TrackerAnswered(sys::monotonicMs(), seeds)) syncWebSeeds(f);
  } else if (auto* seed = lt::alert_cast<lt::url_seed_alert>(a)) {
    SeedFailed(job, index, seed->server_url());
  } else if (auto* failed = lt::alert_cast<lt::hash_failed_alert>(a)) {
    log_.Write(jobText(job) + ": piece " + std::to_string(static_cast<int>(failed->piece_index)) +
               " failed its hash check");
  } else if (auto* banned = lt::alert_cast<lt::peer_ban_alert>(a)) {
    log_.Write(jobText(job) + ": peer " + banned->endpoint.address().to_string() + ":" +
               std::to_string(banned->endpoint.port()) + " banned");
  } else if (auto* fileError = lt::alert_cast<lt::file_error_alert>(a)) {
    OnFileError(job, index, fileError->error);
  }
}

void EngineCore::OnFileError(Job& job, size_t index, const lt::error_code& error) {
  if (job.phase == Job::Phase::Sharing) {
    // The player moved or changed the files: sharing them ends.
    log_.Write(jobText(job) + ": sharing ends, " + error.message());
    EndSharing(job);
    return;
  }
  if (error == boost::system::errc::no_space_on_device) {
    if (job.diskFullNoticed) return;
    job.diskFullNoticed = true;
    for (JobFile& f : job.files) {
      if (f.handle.is_valid()) f.handle.pause();
    }
    if (job.reporter) job.reporter->Notice(job.jobId, job.engineJobId, kNoticeDiskFull, "disk full");
    return;
  }
  if (job.reporter) {
    job.reporter->JobFailed(job.jobId,
                            "local file \"" + job.files[index].path + "\" cannot be written, " + error.message());
  }
  RemoveJob(job.engineJobId);
}

bool EngineCore::FileInPlace(Job& job, size_t index) {
  const JobFile& f = job.files[index];
  sys::FileIdentity now;
  sys::FileError e = sys::identityBelow(f.request.folder, f.request.name, &now);
  if (e == sys::FileError::Ok && now == f.identity) return true;
  if (e == sys::FileError::Ok) e = sys::FileError::NotSameFile;
  // Its torrent still holds the file it opened and nothing else: the bytes
  // went nowhere else, but what the name leads to is not the job's file.
  const std::string reason = "local file \"" + f.path + "\" changed under the engine, " + sys::describe(e);
  if (job.phase == Job::Phase::Sharing) {
    log_.Write(jobText(job) + ": sharing ends, " + reason);
    EndSharing(job);
    return false;
  }
  log_.Write(jobText(job) + ": " + reason);
  if (job.reporter) job.reporter->JobFailed(job.jobId, reason);
  RemoveJob(job.engineJobId);
  return false;
}

void EngineCore::CheckFilesInPlace() {
  std::vector<std::pair<uint32_t, size_t>> open;
  for (const auto& [id, job] : jobs_.jobs()) {
    for (size_t i = 0; i < job->files.size(); ++i) {
      if (job->files[i].handle.is_valid()) open.emplace_back(id, i);
    }
  }
  // A job that fails leaves the table: each is looked up again.
  for (const auto& [id, index] : open) {
    Job* job = jobs_.Find(id);
    if (job && job->files[index].handle.is_valid()) FileInPlace(*job, index);
  }
}

void EngineCore::OnStatus(const std::vector<lt::torrent_status>& statuses) {
  // Only torrents whose status changed are listed: the others keep the last one.
  for (const lt::torrent_status& s : statuses) {
    const JobTable::Place place = jobs_.Locate(s.handle);
    if (!place.job) continue;
    place.file().wantedDone = s.total_wanted_done;
    place.file().downloadRate = s.download_payload_rate;
  }
}

void EngineCore::SeedFailed(Job& job, size_t index, const std::string& url) {
  JobFile& f = job.files[index];
  if (!f.seeds || !f.seeds->SeedFailed(url)) return;
  // libtorrent would wait about a minute before it asks this seed again; it is
  // taken out and probed, and goes back after the policy's wait.
  syncWebSeeds(f);
  fetcher_.Submit([this, url, index, engineJobId = job.engineJobId](const std::atomic<bool>& stopping) -> Fetcher::Delivery {
    if (stopping.load()) return {};
    const HttpAnswer answer = httpGet(url, 1, true, [&] { return stopping.load(); });
    const bool answered = answer.status == 206 || answer.status == 200;
    return [this, engineJobId, index, url, answered, retryAfter = answer.retryAfter] {
      OnProbe(engineJobId, index, url, answered, retryAfter);
    };
  });
}

void EngineCore::OnProbe(uint32_t engineJobId, size_t index, const std::string& url, bool answered,
                         int64_t retryAfter) {
  Job* job = jobs_.Find(engineJobId);
  if (!job || index >= job->files.size()) return;
  JobFile& f = job->files[index];
  if (f.done || !f.handle.is_valid() || !f.seeds) return;
  f.seeds->ProbeAnswered(sys::monotonicMs(), url, answered, retryAfter);
}

void EngineCore::TickWebSeeds(Job& job, int64_t ms) {
  for (JobFile& f : job.files) {
    const FileRates rates = tickRates(f, ms);
    tickBytes_ += rates.bytes;
    if (!f.done && f.handle.is_valid() && f.seeds && f.seeds->Tick(ms, rates.fromPeers, rates.fromServers)) {
      syncWebSeeds(f);
    }
  }
}

}  // namespace localengine
