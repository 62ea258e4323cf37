#include "localengine/EngineCore.h"

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/settings_pack.hpp>

#include <algorithm>
#include <deque>
#include <optional>

#include "localengine/JobFiles.h"
#include "localengine/JobTorrent.h"
#include "localengine/MetainfoFetch.h"
#include "localengine/PeerAddresses.h"
#include "sys/Clock.h"
#include "sys/Environment.h"
#include "sys/File.h"
#include "sys/Memory.h"

namespace lt = libtorrent;

namespace localengine {
namespace {

constexpr uint32_t kMessageAlerts = sys::kWmUser + 1;
constexpr uint32_t kMessageFetched = sys::kWmUser + 2;

// Resume data of running downloads is written this often.
constexpr int64_t kResumeSaveMs = 5000;

// A web seed's answer beyond the bytes asked for: status line and headers.
constexpr int64_t kResponseHeaderBytes = 1024;
// libtorrent gives a web seed's connection a receive buffer of at least one
// 16 KiB block, however small the file.
constexpr int64_t kLeastResponseBytes = 16 << 10;

}  // namespace

EngineCore::EngineCore(EngineOptions options)
    : options_(std::move(options)),
      settingsFile_(options_.folder),
      log_(options_.folder),
      resume_(options_.folder),
      uploadCap_(sharing_),
      startBudget_(options_.startBytesPerSecond),
      fetcher_([this] { post(kMessageFetched, 0, 0); }) {
  std::vector<std::string> problems;
  sharing_ = settingsFile_.Load(&problems);
  uploadCap_ = UploadCap(sharing_);
  for (const std::string& p : problems) log_.Write(p);
  if (options_.peerInterface.empty()) options_.peerInterface = sharing_.peerInterface;
  std::string listen;
  session_ = std::make_unique<lt::session>(
      sessionParams(sharing_, options_.peerInterface, uploadCap_.Initial(), diskFiles_, &listen));
  session_->set_peer_class_filter(everyAddressCapped());
  UpdateAddressFilter();
  const bool peers = sharing_.sharing != PeerSharing::Off;
  log_.Write(sharing_.Describe() + (peers ? ", peers on " + listen : std::string()));
  if (options_.alertQueue > 0) {
    lt::settings_pack pack;
    pack.set_int(lt::settings_pack::alert_queue_size, options_.alertQueue);
    session_->apply_settings(std::move(pack));
  }
  session_->set_alert_notify([this] { post(kMessageAlerts, 0, 0); });
  timer_ = loop().setTimer(1000, [this] { Tick(); });
  networkUp_ = sys::internetConnected();
}

EngineCore::~EngineCore() {
  loop().killTimer(timer_);
  fetcher_.Stop();
  for (const auto& [id, job] : jobs_.jobs()) job->cancelled->store(true);
  session_->set_alert_notify([] {});
  // Every running file's state is saved before the session goes, within a bound.
  while (!jobs_.empty()) {
    const Job& job = *jobs_.jobs().begin()->second;
    StopJob(job.jobId, job.engineJobId);
  }
  for (int i = 0; i < 30 && !stopping_.empty(); ++i) {
    if (session_->wait_for_alert(lt::milliseconds(100))) HandleAlerts();
  }
  session_.reset();
  transferLog_.WriteDue(sys::monotonicMs(), true);
  for (const std::string& line : repeated_.Due(sys::monotonicMs(), true)) log_.Write(line);
  fetcher_.Join(Fetcher::kStopWait);
}

void EngineCore::Attach(IEngineReporter* reporter) {
  if (std::find(reporters_.begin(), reporters_.end(), reporter) == reporters_.end()) reporters_.push_back(reporter);
}

void EngineCore::Detach(IEngineReporter* reporter) {
  reporters_.erase(std::remove(reporters_.begin(), reporters_.end(), reporter), reporters_.end());
  for (const auto& [id, job] : jobs_.jobs()) {
    if (job->reporter == reporter) job->reporter = nullptr;
  }
}

void EngineCore::AddJob(const JobRequest& request, IEngineReporter* reporter) {
  if (Job* running = jobs_.FindByKey(request.key)) {
    // The client reconnected and hands the job over again: it goes on here.
    running->reporter = reporter;
    jobs_.SetJobId(*running, request.jobId);
    if (running->phase != Job::Phase::Fetching) {
      reporter->JobAccepted(running->jobId, running->engineJobId, static_cast<uint32_t>(running->files.size()),
                            running->totalBytes);
    }
    if (running->phase == Job::Phase::Asking) reporter->ResumeQuestion(running->jobId);
    return;
  }
  if (request.files.empty()) {
    reporter->JobFailed(request.jobId, "the job has no files");
    return;
  }
  for (const FileRequest& f : request.files) {
    const std::string refused = refusedJobFile(f.folder, f.name);
    if (!refused.empty()) {
      reporter->JobFailed(request.jobId, refused);
      return;
    }
  }
  FetchMetainfo(jobs_.Add(makeJob(request, reporter)));
}

void EngineCore::FetchMetainfo(Job& job) {
  // The list is fetched in as many slices as the pool has threads: one file's
  // metainfo is a small request, and thousands of them one after another would
  // keep the download from starting.
  const size_t count = job.files.size();
  const size_t slices = std::min(Fetcher::kThreads, count);
  const size_t sliceSize = (count + slices - 1) / slices;
  const bool filtered = sharing_.sharing != PeerSharing::On;
  job.fetchesLeft = 0;
  for (size_t first = 0; first < count; first += sliceSize) {
    std::vector<WantedMetainfo> wanted;
    for (size_t i = first; i < std::min(count, first + sliceSize); ++i) {
      const JobFile& f = job.files[i];
      wanted.push_back({f.urls, f.request.size, f.request.url});
    }
    ++job.fetchesLeft;
    fetcher_.Submit([this, wanted = std::move(wanted), filtered, first, engineJobId = job.engineJobId,
                     cancelled = job.cancelled](const std::atomic<bool>& stopping) -> Fetcher::Delivery {
      JobMetainfo result = fetchJobMetainfo(wanted, filtered, [&] { return cancelled->load() || stopping.load(); });
      if (cancelled->load()) return {};
      return [this, engineJobId, first, result = std::move(result)]() mutable {
        OnMetainfo(engineJobId, first, std::move(result));
      };
    });
  }
}

void EngineCore::OnMetainfo(uint32_t engineJobId, size_t first, JobMetainfo result) {
  Job* job = jobs_.Find(engineJobId);
  if (!job || job->phase != Job::Phase::Fetching) return;
  if (!result.missing.empty()) {
    // Nothing has been written: the client downloads the job itself. The other
    // slices' fetches end with the job.
    if (job->reporter) job->reporter->JobFinished(job->jobId, job->engineJobId, 0, kResultGivenBack);
    RemoveJob(job->engineJobId);
    return;
  }
  for (size_t i = 0; i < result.metainfo.size(); ++i) {
    JobFile& f = job->files[first + i];
    f.metainfoBytes = std::move(result.metainfo[i].bytes);
    f.request.size = result.metainfo[i].size;
  }
  const size_t known = seedAddresses_.size();
  seedAddresses_.insert(result.seedAddresses.begin(), result.seedAddresses.end());
  if (seedAddresses_.size() != known) UpdateAddressFilter();
  if (--job->fetchesLeft > 0) return;
  job->totalBytes = 0;
  for (const JobFile& f : job->files) job->totalBytes += f.request.size;
  if (job->reporter) {
    job->reporter->JobAccepted(job->jobId, job->engineJobId, static_cast<uint32_t>(job->files.size()),
                               job->totalBytes);
  }
  if (resume_.HasRecords(job->key)) {
    job->phase = Job::Phase::Asking;
    if (job->reporter) job->reporter->ResumeQuestion(job->jobId);
    return;
  }
  StartDownload(*job, false);
}

void EngineCore::ResumeAnswer(uint32_t engineJobId, uint32_t jobId, bool resume) {
  Job* job = jobs_.FindForCommand(engineJobId, jobId);
  if (!job || job->phase != Job::Phase::Asking) return;
  if (!resume) resume_.DeleteAll(job->key);
  StartDownload(*job, !resume);
}

bool EngineCore::RoomForFiles(Job& job, bool startAgain) {
  std::string refused;
  const bool room = prepareFiles(job, startAgain, &refused);
  if (!refused.empty()) {
    if (job.reporter) job.reporter->JobFailed(job.jobId, refused);
    RemoveJob(job.engineJobId);
    return false;
  }
  if (!room) {
    job.phase = Job::Phase::DiskFull;
    job.diskFullNoticed = true;
    if (job.reporter) job.reporter->Notice(job.jobId, job.engineJobId, kNoticeDiskFull, "disk full");
  }
  return room;
}

void EngineCore::StartDownload(Job& job, bool startAgain) {
  if (!RoomForFiles(job, startAgain)) return;
  job.phase = Job::Phase::Downloading;
  job.startMs = sys::monotonicMs();
  job.startAgain = startAgain;
  const bool share = sharing_.sharing != PeerSharing::Off && sharing_.shareAfterSeconds > 0;
  job.window = FileWindow(job.files.size(), options_.fileWindow, share ? options_.keptSeeds : 0);
  StartFiles(job);
  // A server that answers a range with the whole file is found before it has
  // sent the file many times over: one probe per server of the job.
  std::set<std::string> servers;
  for (size_t i = 0; i < job.files.size(); ++i) {
    for (const std::string& url : job.files[i].urls) {
      if (servers.insert(originOf(url)).second) ProbeSeed(job, i, url, false);
    }
  }
}

bool EngineCore::StartFiles(Job& job) {
  const int64_t ms = sys::monotonicMs();
  const int64_t request = webSeedRequestBytes(sharing_);
  // What the file's web-seed connection may still hold once the file is done.
  const auto admit = [&](size_t index) {
    const int64_t body =
        std::clamp(job.files[index].request.size, kLeastResponseBytes, std::max(request, kLeastResponseBytes));
    return startBudget_.Take(body + kResponseHeaderBytes, ms);
  };
  for (size_t index : job.window.Start(admit)) {
    if (!AddTorrent(job, index)) return false;
  }
  ApplySpeed(job);
  return true;
}

bool EngineCore::AddTorrent(Job& job, size_t index) {
  JobFile& f = job.files[index];
  f.metainfo = parseMetainfo(f.metainfoBytes);
  if (!f.metainfo) {
    // Checked when it was fetched; only memory gone bad would get here.
    if (job.reporter) job.reporter->JobFailed(job.jobId, "the download cannot start: its metainfo cannot be read");
    RemoveJob(job.engineJobId);
    return false;
  }
  // A finished job still sharing this file gives it up to the new one.
  for (const auto& [otherId, other] : jobs_.jobs()) {
    if (other->phase != Job::Phase::Sharing) continue;
    const std::deque<size_t> seeding = other->window.seeding();
    for (size_t i : seeding) {
      JobFile& shared = other->files[i];
      if (shared.handle.is_valid() && shared.metainfo->info_hashes() == f.metainfo->info_hashes()) {
        DropTorrent(shared);
        other->window.Unseeded(i);
      }
    }
  }
  // With trackers to ask, peers are given a moment before the servers.
  const bool peers = sharing_.sharing != PeerSharing::Off;
  f.seeds = std::make_unique<WebSeedPolicy>(f.urls, peers, !f.metainfo->trackers().empty(), sys::monotonicMs());
  f.health = std::make_unique<SourceHealth>(sys::monotonicMs());
  DropRangeless(job, index);
  const std::vector<std::string> wanted = f.seeds->Wanted();
  f.seedsIn = std::set<std::string>(wanted.begin(), wanted.end());
  diskFiles_->Expect(f.metainfo->info_hashes().get_best(), {f.request.folder, f.request.name, f.identity});
  lt::error_code ec;
  f.handle = session_->add_torrent(
      torrentParams(f, job.startAgain ? std::string() : resume_.Read(job.key, index, f.path), peers, wanted), ec);
  if (ec) {
    if (job.reporter) job.reporter->JobFailed(job.jobId, "the download cannot start: " + ec.message());
    RemoveJob(job.engineJobId);
    return false;
  }
  jobs_.Bind(f.handle, job, index);
  return true;
}

void EngineCore::ApplySpeed(Job& job) {
  int active = 0;
  for (const JobFile& f : job.files) active += f.handle.is_valid() && !f.done ? 1 : 0;
  const int limit = job.speedMode == 2 || active == 0 ? 0 : std::max(1, static_cast<int>(SharingSettings::kSlowRate / active));
  for (JobFile& f : job.files) {
    if (f.handle.is_valid() && !f.done) f.handle.set_download_limit(limit);
  }
}

void EngineCore::StopJob(uint32_t jobId, uint32_t engineJobId) {
  Job* job = jobs_.FindForCommand(engineJobId, jobId);
  if (!job) return;
  if (job->phase == Job::Phase::Sharing) {
    EndSharing(*job);  // what it shared is logged
    return;
  }
  if (job->phase == Job::Phase::Downloading) LogTransfers(*job, "stopped");
  // Each running file leaves the session once its resume data is written.
  for (size_t i = 0; i < job->files.size(); ++i) {
    JobFile& f = job->files[i];
    if (!f.handle.is_valid() || f.done || job->key.empty()) continue;
    f.handle.pause();
    f.handle.save_resume_data();
    stopping_[f.handle] = {resume_.RecordPath(job->key, i), f.path};
    jobs_.Unbind(f.handle);
    f.handle = lt::torrent_handle();
  }
  RemoveJob(job->engineJobId);
}

void EngineCore::DropTorrent(JobFile& file) {
  if (!file.handle.is_valid()) return;
  jobs_.Unbind(file.handle);
  session_->remove_torrent(file.handle);
  file.handle = lt::torrent_handle();
  ++torrentsLeft_;
  if (!file.done) return;
  // A finished file out of the session keeps only what the job's reports and
  // its transfer line need: a job of thousands of files stays small.
  file.metainfo.reset();
  file.metainfoBytes = {};
  file.seeds.reset();
  file.health.reset();
  file.seedsIn.clear();
  file.urls = {};
}

void EngineCore::RemoveJob(uint32_t engineJobId) {
  Job* job = jobs_.Find(engineJobId);
  if (!job) return;
  job->cancelled->store(true);
  for (JobFile& f : job->files) DropTorrent(f);
  jobs_.Remove(engineJobId);
}

void EngineCore::SaveResume(Job& job) {
  if (job.key.empty()) return;
  for (JobFile& f : job.files) {
    if (f.handle.is_valid() && !f.done) f.handle.save_resume_data(lt::torrent_handle::only_if_modified);
  }
}

bool EngineCore::Busy() const {
  for (const auto& [id, job] : jobs_.jobs()) {
    if (job->phase == Job::Phase::Fetching || job->phase == Job::Phase::Sharing ||
        (job->phase == Job::Phase::Downloading && !job->diskFullNoticed)) {
      return true;
    }
  }
  return false;
}

void EngineCore::StateRequest(IEngineReporter* reporter) {
  bool downloading = false;
  bool sharing = false;
  std::vector<JobTransfer> transfers;
  for (const auto& [id, job] : jobs_.jobs()) {
    downloading = downloading || job->phase == Job::Phase::Downloading;
    sharing = sharing || job->phase == Job::Phase::Sharing;
    if (job->phase != Job::Phase::Downloading && job->phase != Job::Phase::Sharing) continue;
    JobTransfer t;
    t.jobId = job->jobId;
    for (const JobFile& f : job->files) addTransfers(t, *f.counters);
    transfers.push_back(t);
  }
  reporter->State(downloading ? kStateDownloading : sharing ? kStateSharing : kStateIdle, transfers);
}

void EngineCore::LogTransfers(const Job& job, const char* what) {
  std::vector<std::shared_ptr<TransferCounters>> counters;
  for (const JobFile& f : job.files) counters.push_back(f.counters);
  transferLog_.Add(sys::monotonicMs(), job.jobId, what, std::move(counters));
}

intptr_t EngineCore::procedure(uint32_t message, uintptr_t, intptr_t) {
  if (message == kMessageAlerts) HandleAlerts();
  if (message == kMessageFetched) fetcher_.Deliver();
  return 0;
}

void EngineCore::FileFinished(Job& job, size_t index) {
  JobFile& f = job.files[index];
  if (f.done || !FileInPlace(job, index)) return;
  f.done = true;
  // A finished file stays in the session as a seed while the job shares, the
  // most recent ones only; its web seeds have nothing more to give.
  const bool share = sharing_.sharing != PeerSharing::Off && sharing_.shareAfterSeconds > 0;
  const std::optional<size_t> leaves = job.window.Finished(index);
  if (share) {
    for (const std::string& url : f.seedsIn) f.handle.remove_url_seed(url);
    f.seedsIn.clear();
    f.handle.set_download_limit(0);
  }
  if (leaves) DropTorrent(job.files[*leaves]);
  if (!share && leaves != index) {
    DropTorrent(f);
    job.window.Unseeded(index);
  }
  resume_.Delete(job.key, index);
  if (job.reporter) job.reporter->FileDone(job.jobId, job.engineJobId, f.path, f.request.url);
  if (!job.window.complete()) {
    // The next files take the finished one's place; none while the disk is full.
    if (!job.diskFullNoticed && !StartFiles(job)) return;
    ApplySpeed(job);
    return;
  }
  const int64_t ms = sys::monotonicMs();
  ReportProgress(job, ms);
  if (job.reporter) {
    job.reporter->JobFinished(job.jobId, job.engineJobId, static_cast<uint32_t>(job.files.size()), 0);
  }
  resume_.DeleteAll(job.key);
  LogTransfers(job, "finished");
  if (!share) {
    RemoveJob(job.engineJobId);
    return;
  }
  jobs_.StartSharing(job);
  job.shareUntilMs = ms + sharing_.shareAfterSeconds * 1000;
  job.reporter = nullptr;
}

void EngineCore::EndSharing(Job& job) {
  LogTransfers(job, "shared");
  RemoveJob(job.engineJobId);
}

void EngineCore::ReportProgress(Job& job, int64_t ms) {
  if (job.reporter) job.reporter->Progress(progressOf(job, ms));
}

void EngineCore::Tick() {
  const int64_t ms = sys::monotonicMs();
  const bool up = sys::internetConnected();
  if (up != networkUp_) {
    networkUp_ = up;
    for (IEngineReporter* r : reporters_) up ? r->NetworkBack() : r->NetworkLost();
  }
  const bool saveResume = ms - lastResumeSaveMs_ >= kResumeSaveMs;
  if (saveResume) lastResumeSaveMs_ = ms;
  std::vector<uint32_t> sharedOut;
  std::vector<uint32_t> stalled;
  std::vector<uint32_t> waiting;  // files held back by the start budget
  for (const auto& [id, job] : jobs_.jobs()) {
    if (job->phase == Job::Phase::Sharing && ms >= job->shareUntilMs) sharedOut.push_back(id);
    if (job->phase != Job::Phase::Downloading) continue;
    if (job->window.roomToStart() && !job->diskFullNoticed) waiting.push_back(id);
    TickWebSeeds(*job, ms);
    ReportProgress(*job, ms);
    if (saveResume) SaveResume(*job);
    if (SourcesStalled(*job, ms)) stalled.push_back(id);
  }
  for (uint32_t id : sharedOut) {
    if (Job* job = jobs_.Find(id)) EndSharing(*job);
  }
  for (uint32_t id : stalled) {
    if (Job* job = jobs_.Find(id)) GiveBack(*job);
  }
  for (uint32_t id : waiting) {
    if (Job* job = jobs_.Find(id); job && job->phase == Job::Phase::Downloading) StartFiles(*job);
  }
  for (const std::string& line : repeated_.Due(ms)) log_.Write(line);
  if (settingsFile_.Changed()) ReloadSharing();
  // Torrents that left the session freed their memory on libtorrent's thread;
  // without this its heap would keep the pages, and a job of thousands of files
  // would grow the engine by their count.
  if (torrentsLeft_ > 0) {
    torrentsLeft_ = 0;
    sys::returnFreeMemory();
  }
  CheckFilesInPlace();
  UpdateUploadCap(ms);
  transferLog_.WriteDue(ms, false);
  // The statuses the next tick reports.
  session_->post_torrent_updates(kStatusFlags);
}

void EngineCore::UpdateUploadCap(int64_t ms) {
  // The engine's download rate this second, over every downloading file.
  bool slow = false;
  bool active = false;
  for (const auto& [id, job] : jobs_.jobs()) {
    if (job->phase != Job::Phase::Downloading) continue;
    active = true;
    slow = slow || job->speedMode != 2;
  }
  const std::optional<int64_t> cap = uploadCap_.Update(ms, tickBytes_, active, slow);
  tickBytes_ = 0;
  if (!cap) return;
  lt::settings_pack pack;
  pack.set_int(lt::settings_pack::upload_rate_limit, static_cast<int>(*cap));
  session_->apply_settings(std::move(pack));
}

void EngineCore::UpdateAddressFilter() {
  if (sharing_.sharing != PeerSharing::On) session_->set_ip_filter(sharingFilter(sharing_.sharing, seedAddresses_));
}

void EngineCore::ReloadSharing() {
  std::vector<std::string> problems;
  SharingSettings next = settingsFile_.Load(&problems);
  for (const std::string& p : problems) log_.Write(p);
  // The peer interface was chosen at the start (an option wins over the file):
  // the listening and outgoing addresses stay.
  next.peerInterface = sharing_.peerInterface;
  if (next == sharing_) return;
  const PeerSharing before = sharing_.sharing;
  sharing_ = next;
  // The upload cap follows at the tick's cap update.
  uploadCap_.SetSettings(sharing_);
  std::string listen;
  session_->apply_settings(sharingPack(sharing_, options_.peerInterface, &listen));
  const bool peers = sharing_.sharing != PeerSharing::Off;
  if (peers != (before != PeerSharing::Off)) {
    // The session listens anew, or not at all: the ports it had are free.
    listenPorts_.clear();
    session_->set_port_filter(lt::port_filter());
  }
  if (sharing_.sharing != before) {
    // Peers the new filter blocks are disconnected by the session.
    if (sharing_.sharing == PeerSharing::On) {
      session_->set_ip_filter(lt::ip_filter());
    } else {
      UpdateAddressFilter();
    }
    const lt::torrent_flags_t peerFlags = lt::torrent_flags::disable_lsd | lt::torrent_flags::disable_pex;
    for (const auto& [id, job] : jobs_.jobs()) {
      for (JobFile& f : job->files) {
        if (!f.handle.is_valid()) continue;
        if (peers) {
          f.handle.unset_flags(peerFlags);
          f.handle.replace_trackers(f.metainfo->trackers());
        } else {
          f.handle.set_flags(peerFlags);
          f.handle.replace_trackers({});
        }
      }
    }
  }
  log_.Write(sharing_.Describe() + (peers ? ", peers on " + listen : std::string()));
}

}  // namespace localengine
