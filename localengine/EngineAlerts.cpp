// The engine core's answers to its session's alerts and to its web seeds'
// failures: resume records written, statuses kept, finished files, file errors,
// files changed under the engine, and the web-seed policy's decisions applied
// to the torrents.
#include <libtorrent/alert_types.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/write_resume_data.hpp>

#include <algorithm>

#include "downloadlib/http/HttpUrl.h"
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
  } else if (auto* listening = lt::alert_cast<lt::listen_succeeded_alert>(a)) {
    OnListening(static_cast<uint16_t>(listening->port));
  } else if (lt::alert_cast<lt::alerts_dropped_alert>(a)) {
    // A full queue dropped alerts, finished files' and status updates among
    // them: what they would have said is asked for again.
    AskAllStatuses();
  } else if (isJobAlert(a->type())) {
    const JobTable::Place place = jobs_.Locate(static_cast<lt::torrent_alert*>(a)->handle);
    if (place.job) OnTorrentAlert(a, *place.job, place.index);
  }
}

void EngineCore::OnListening(uint16_t port) {
  // libtorrent listens on each local address with a port of its own, and each
  // socket's local discovery hears the others' announcements as a peer: the
  // engine itself, which every torrent would queue to dial. No peer is taken
  // at one of the engine's own ports.
  if (!listenPorts_.insert(port).second) return;
  lt::port_filter filter;
  for (uint16_t p : listenPorts_) filter.add_rule(p, p, lt::port_filter::blocked);
  session_->set_port_filter(filter);
}

void EngineCore::OnResumeData(const lt::torrent_handle& handle, const lt::add_torrent_params* params) {
  Stopping record;
  if (auto it = stopping_.find(handle); it != stopping_.end()) {
    record = it->second;
    session_->remove_torrent(handle);
    stopping_.erase(it);
  } else if (const JobTable::Place place = jobs_.Locate(handle); place.job && !place.file().done) {
    record = {resume_.RecordPath(place.job->key, place.index), place.file().path};
  }
  if (record.record.empty() || !params) return;
  const std::vector<char> bytes = lt::write_resume_data_buf(*params);
  ResumeStore::Write(record.record, std::string_view(bytes.data(), bytes.size()), ResumeStore::StampOf(record.file));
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
    const std::string url = seed->server_url();
    const std::string what = seed->error ? seed->error.message() : std::string(seed->error_message());
    LogRepeated(sys::monotonicMs(), jobText(job) + ": web seed " + httpurl::WithoutUserInfo(url) + " failed, " + what);
    if (seed->error == lt::errors::peer_banned && f.counters->fromPeers > 0) {
      // Peers took part too: libtorrent found this seed among those of the bad piece.
      if (f.health && f.health->BadPiece(url)) DropSeed(job, index, url, "sent pieces that failed their hash check");
      return;
    }
    SeedFailed(job, index, url);
  } else if (auto* failed = lt::alert_cast<lt::hash_failed_alert>(a)) {
    LogRepeated(sys::monotonicMs(), jobText(job) + ": piece " + std::to_string(static_cast<int>(failed->piece_index)) +
                                        " failed its hash check");
    // With nothing from peers, the web seeds in sent the bad piece.
    if (f.counters->fromPeers > 0 || !f.health) return;
    const std::set<std::string> in = f.seedsIn;
    for (const std::string& url : in) {
      if (f.health->BadPiece(url)) DropSeed(job, index, url, "sent pieces that failed their hash check");
    }
  } else if (auto* banned = lt::alert_cast<lt::peer_ban_alert>(a)) {
    LogRepeated(sys::monotonicMs(), jobText(job) + ": peer " + banned->endpoint.address().to_string() + ":" +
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
  // A file is finished when its status says so too: the finished alert can be
  // dropped from a full queue, and the job would then never end.
  std::vector<std::pair<uint32_t, size_t>> finished;
  for (const lt::torrent_status& s : statuses) {
    const JobTable::Place place = jobs_.Locate(s.handle);
    if (!place.job) continue;
    place.file().wantedDone = s.total_wanted_done;
    place.file().downloadRate = s.download_payload_rate;
    place.file().checking =
        s.state == lt::torrent_status::checking_files || s.state == lt::torrent_status::checking_resume_data;
    if (s.is_finished && !place.file().done && place.job->phase == Job::Phase::Downloading) {
      finished.emplace_back(place.job->engineJobId, place.index);
    }
  }
  // A finished file can end its job: each is looked up again.
  for (const auto& [engineJobId, index] : finished) {
    Job* job = jobs_.Find(engineJobId);
    if (job && job->phase == Job::Phase::Downloading) FileFinished(*job, index);
  }
}

void EngineCore::AskAllStatuses() {
  OnStatus(session_->get_torrent_status([](const lt::torrent_status&) { return true; }, kStatusFlags));
}

void EngineCore::SeedFailed(Job& job, size_t index, const std::string& url) {
  JobFile& f = job.files[index];
  if (!f.seeds || (f.health && f.health->Dropped(url)) || !f.seeds->SeedFailed(url)) return;
  // libtorrent would wait about a minute before it asks this seed again; it is
  // taken out and probed, and goes back after the policy's wait.
  syncWebSeeds(f);
  ProbeSeed(job, index, url, true);
}

void EngineCore::ProbeSeed(const Job& job, size_t index, const std::string& url, bool failed) {
  fetcher_.Submit([this, url, index, failed, engineJobId = job.engineJobId](
                      const std::atomic<bool>& stopping) -> Fetcher::Delivery {
    if (stopping.load()) return {};
    const HttpAnswer answer = httpGet(url, 1, true, [&] { return stopping.load(); });
    return [this, engineJobId, index, url, failed, status = answer.status, retryAfter = answer.retryAfter] {
      OnProbe(engineJobId, index, url, failed, status, retryAfter);
    };
  });
}

void EngineCore::OnProbe(uint32_t engineJobId, size_t index, const std::string& url, bool failed, long status,
                         int64_t retryAfter) {
  Job* job = jobs_.Find(engineJobId);
  if (!job || index >= job->files.size()) return;
  // The probe asks for the first byte alone: a whole file in answer means the
  // server ignores ranges, and every piece asked of it would bring the file.
  if (status == 200) {
    // Ranges are the server's: every web seed of the job on it goes, those of
    // files the job starts later too.
    const std::string origin = originOf(url);
    if (!job->rangelessServers.insert(origin).second) return;
    log_.Write(jobText(*job) + ": web seed " + httpurl::WithoutUserInfo(url) +
               " dropped, it ignores byte ranges, and with it the job's other web seeds on its server");
    for (size_t i = 0; i < job->files.size(); ++i) DropRangeless(*job, i);
    return;
  }
  JobFile& f = job->files[index];
  if (f.done || !f.handle.is_valid() || !f.seeds) return;
  if (failed) f.seeds->ProbeAnswered(sys::monotonicMs(), url, status == 206, retryAfter);
}

void EngineCore::DropRangeless(Job& job, size_t index) {
  JobFile& f = job.files[index];
  if (f.done || !f.health || !f.seeds) return;
  bool dropped = false;
  for (const std::string& url : f.urls) {
    if (!job.rangelessServers.count(originOf(url)) || f.health->Dropped(url)) continue;
    f.health->Drop(url);
    f.seeds->Drop(url);
    dropped = true;
  }
  if (dropped && f.handle.is_valid()) syncWebSeeds(f);
}

void EngineCore::DropSeed(Job& job, size_t index, const std::string& url, const char* why) {
  JobFile& f = job.files[index];
  if (!f.health || !f.seeds) return;
  f.health->Drop(url);
  f.seeds->Drop(url);
  if (f.handle.is_valid() && !f.done) syncWebSeeds(f);
  log_.Write(jobText(job) + ": web seed " + httpurl::WithoutUserInfo(url) + " dropped, it " + why);
}

bool EngineCore::SourcesStalled(Job& job, int64_t ms) {
  for (JobFile& f : job.files) {
    if (f.done || !f.handle.is_valid() || !f.health) continue;
    // A file whose bytes are being checked, or that waits for the player (a full
    // disk) or the network, is not short of sources.
    const bool waiting = f.checking || job.diskFullNoticed || !networkUp_;
    if (f.health->Stalled(ms, f.wantedDone, waiting)) {
      log_.Write(jobText(job) + ": \"" + f.request.name + "\" has had no source that delivers for " +
                 std::to_string(SourceHealth::kNoProgressGiveBackMs / 1000) + " s, the job is given back");
      return true;
    }
  }
  return false;
}

void EngineCore::GiveBack(Job& job) {
  LogTransfers(job, "given back");
  const auto filesDone = static_cast<uint32_t>(
      std::count_if(job.files.begin(), job.files.end(), [](const JobFile& f) { return f.done; }));
  if (job.reporter) job.reporter->JobFinished(job.jobId, job.engineJobId, filesDone, kResultGivenBack);
  // The client's route writes the files from here on: the records would not
  // match them.
  resume_.DeleteAll(job.key);
  RemoveJob(job.engineJobId);
}

void EngineCore::LogRepeated(int64_t ms, const std::string& line) {
  const std::string now = repeated_.Add(ms, line);
  if (!now.empty()) log_.Write(now);
}

void EngineCore::TickWebSeeds(Job& job, int64_t ms) {
  for (JobFile& f : job.files) {
    const FileRates rates = tickRates(f, ms);
    tickBytes_ += rates.bytes;
    if (f.handle.is_valid()) {
      for (const std::string& url : dropWeakerSeeds(f)) {
        log_.Write(jobText(job) + ": web seed " + httpurl::WithoutUserInfo(url) + " dropped, it leaves https");
      }
    }
    if (!f.done && f.handle.is_valid() && f.seeds && f.seeds->Tick(ms, rates.fromPeers, rates.fromServers)) {
      syncWebSeeds(f);
    }
  }
}

}  // namespace localengine
