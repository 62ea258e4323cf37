#include "localengine/EngineCore.h"

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/peer_class.hpp>
#include <libtorrent/peer_class_type_filter.hpp>
#include <libtorrent/posix_disk_io.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>
#include <libtorrent/write_resume_data.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <filesystem>
#include <set>

#include "localengine/HttpFetch.h"
#include "localengine/JobFiles.h"
#include "localengine/MetainfoCheck.h"
#include "localengine/TransferCounters.h"
#include "sys/Clock.h"
#include "sys/Environment.h"
#include "sys/File.h"
#include "sys/Paths.h"

namespace lt = libtorrent;

namespace localengine {
namespace {

constexpr uint32_t kMessageAlerts = sys::kWmUser + 1;
constexpr uint32_t kMessageMetainfo = sys::kWmUser + 2;
constexpr uint32_t kMessageProbe = sys::kWmUser + 3;

// Web-seed requests: coarse for a server alone; fine while peers share, so that a
// web seed does not hold large ranges that peers could have delivered.
constexpr int kWebSeedRequestBytes = 1 << 20;
constexpr int kSharedWebSeedRequestBytes = 128 << 10;
// Peers go first: a file's web seeds are held back while its peers deliver at
// least this, and at least this share (1/N) of what the file got before the hold.
constexpr int64_t kPeersEnoughBytesPerSecond = 64 << 10;
constexpr int64_t kPeersEnoughShare = 3;
// Connections' counters are up to date this long (milliseconds) after an event.
constexpr int64_t kCountersSettleMs = 2500;
// A web seed let back in stays at least this long (milliseconds), so that its
// rate is measured before the next hold.
constexpr int64_t kSeedInMinimumMs = 2000;
// A file whose metainfo names trackers starts with its web seeds held until the
// first tracker answer; when it names a seed, for at most this long
// (milliseconds) while the seed is reached. Engines starting together, with no
// seed yet, start on the servers at once.
constexpr int64_t kStartGraceMs = 3000;
// A file held from its start has its web seeds let in after this long
// (milliseconds), once, to learn what the servers give.
constexpr int64_t kMeasureServersAfterMs = 30000;
// Seconds of download rate a percentage upload cap is taken over.
constexpr size_t kRateWindowSeconds = 10;
// Resume data of running downloads is written this often (seconds).
constexpr int64_t kResumeSaveSeconds = 5;
// Waits before a failed web seed is asked again: doubling from the first, at
// most the last, and never shorter than the server's Retry-After.
constexpr int64_t kFirstSeedRetrySeconds = 1;
constexpr int64_t kLongestSeedRetrySeconds = 60;

int64_t nowSeconds() { return sys::now().seconds; }

void addTransfers(JobTransfer& total, const TransferCounters& c) {
  total.fromPeers += c.fromPeers;
  total.fromServers += c.fromServers;
  total.toPeers += c.toPeers;
}
int64_t nowMs() {
  const sys::CalendarTime t = sys::now();
  return t.seconds * 1000 + t.milliseconds;
}

// The listen and outgoing interfaces of "ADDR" or "ADDR:PORT" ("[V6]:PORT").
void peerInterfaces(const std::string& text, std::string* listen, std::string* outgoing) {
  std::string address = text;
  std::string port = "0";
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    address = text.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    if (close != std::string::npos && close + 1 < text.size() && text[close + 1] == ':') port = text.substr(close + 2);
  } else if (std::count(text.begin(), text.end(), ':') == 1) {
    address = text.substr(0, text.find(':'));
    port = text.substr(text.find(':') + 1);
  }
  const bool v6 = address.find(':') != std::string::npos;
  *listen = (v6 ? "[" + address + "]" : address) + ":" + port;
  *outgoing = address;
}

// The host of "scheme://[user@]host[:port]/...", brackets of an IPv6 literal off.
std::string urlHost(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return {};
  std::string authority = url.substr(scheme + 3, url.find_first_of("/?#", scheme + 3) - (scheme + 3));
  if (const size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  if (!authority.empty() && authority.front() == '[') return authority.substr(1, authority.find(']') - 1);
  return authority.substr(0, authority.find(':'));
}

// Every address a web seed's host name has now; a filtered session lets them through.
std::vector<std::string> seedHostAddresses(const std::vector<std::string>& urls) {
  std::vector<std::string> out;
  boost::asio::io_context io;
  boost::asio::ip::tcp::resolver resolver(io);
  for (const std::string& url : urls) {
    const std::string host = urlHost(url);
    if (host.empty()) continue;
    boost::system::error_code rec;
    const auto results = resolver.resolve(host, "", rec);
    if (rec) continue;
    for (const auto& r : results) out.push_back(r.endpoint().address().to_string());
  }
  return out;
}

// A key names its resume folder in hexadecimal: hosts use any text as the key
// (the download folder, say), and none of it may reach the path as it is.
std::string keyFolderName(const std::string& key) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : key) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

}  // namespace

struct EngineCore::FileState {
  FileRequest request;
  // Payload moved for this file, by peers and by servers.
  std::shared_ptr<TransferCounters> counters = std::make_shared<TransferCounters>();
  int64_t lastFromPeers = 0;
  int64_t lastFromServers = 0;
  int64_t lastTickMs = 0;
  // Peers go first: the web seeds are out while held.
  bool held = false;
  bool measured = false;  // the rate with web seeds in is known
  int64_t seedInSinceMs = 0;
  int64_t heldSinceMs = 0;
  int64_t rateBeforeHold = 0;  // bytes per second while the web seeds were in
  std::vector<std::string> urls;
  std::shared_ptr<lt::torrent_info> metainfo;
  lt::torrent_handle handle;
  std::string path;
  bool done = false;
  // Web seeds taken out after an error, with the time they go back in.
  std::map<std::string, int64_t> seedsOut;
  std::map<std::string, int64_t> seedBackoff;
  std::set<std::string> probing;
};

struct EngineCore::Job {
  enum class Phase { Fetching, Asking, DiskFull, Downloading, Sharing };
  uint32_t engineJobId = 0;
  uint32_t jobId = 0;
  std::string key;
  uint8_t speedMode = 1;
  IEngineReporter* reporter = nullptr;
  Phase phase = Phase::Fetching;
  std::vector<FileState> files;
  int64_t startSeconds = 0;
  int64_t totalBytes = 0;
  int64_t shareUntil = 0;  // Sharing: the time its files leave the session
  bool diskFullNoticed = false;
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
};

struct EngineCore::FetchResult {
  uint32_t engineJobId = 0;
  std::vector<std::shared_ptr<lt::torrent_info>> metainfo;  // one per file, all present on success
  std::string missing;                                      // the URL text of a file without metainfo
  std::vector<std::string> seedAddresses;                   // of every web seed's host
};

struct EngineCore::ProbeResult {
  uint32_t engineJobId = 0;
  size_t index = 0;
  std::string url;
  bool answered = false;  // the server answered with bytes of the file
  int64_t retryAfter = -1;
};

EngineCore::EngineCore(EngineOptions options) : options_(std::move(options)), log_(options_.folder) {
  std::vector<std::string> problems;
  sharing_ = SharingSettings::Load(options_.folder, &problems);
  for (const std::string& p : problems) log_.Write(p);
  if (options_.peerInterface.empty()) options_.peerInterface = sharing_.peerInterface;
  const bool peers = sharing_.sharing != PeerSharing::Off;

  lt::settings_pack pack;
  pack.set_int(lt::settings_pack::alert_mask, lt::alert_category::error | lt::alert_category::status |
                                                  lt::alert_category::storage | lt::alert_category::peer |
                                                  lt::alert_category::tracker);
  // No router changes and no global discovery: trackers of the metainfo, and
  // local service discovery for players on one network.
  pack.set_bool(lt::settings_pack::enable_dht, false);
  pack.set_bool(lt::settings_pack::enable_lsd, peers);
  pack.set_bool(lt::settings_pack::enable_upnp, false);
  pack.set_bool(lt::settings_pack::enable_natpmp, false);
  pack.set_bool(lt::settings_pack::enable_incoming_utp, false);
  pack.set_bool(lt::settings_pack::enable_outgoing_utp, false);
  std::string listen = "0.0.0.0:0,[::]:0";
  std::string outgoing;
  if (!options_.peerInterface.empty()) peerInterfaces(options_.peerInterface, &listen, &outgoing);
  // Without sharing nothing listens for peers.
  pack.set_str(lt::settings_pack::listen_interfaces, peers ? listen : std::string());
  pack.set_str(lt::settings_pack::outgoing_interfaces, outgoing);
  pack.set_int(lt::settings_pack::urlseed_max_request_bytes, peers ? kSharedWebSeedRequestBytes : kWebSeedRequestBytes);
  pack.set_int(lt::settings_pack::urlseed_wait_retry, static_cast<int>(kFirstSeedRetrySeconds));
  pack.set_bool(lt::settings_pack::validate_https_trackers, true);
  pack.set_int(lt::settings_pack::upload_rate_limit, static_cast<int>(std::min<int64_t>(
                                                         sharing_.UploadCap(0, false), std::numeric_limits<int>::max())));
  lt::session_params params(std::move(pack));
  // pread/pwrite: memory stays bounded whatever the file size (the default back
  // end maps whole files).
  params.disk_io_constructor = lt::posix_disk_io_constructor;
  session_ = std::make_unique<lt::session>(std::move(params));
  // The upload cap holds for every peer: those on local networks too, whom
  // libtorrent would otherwise leave unlimited.
  lt::ip_filter classes;
  classes.add_rule(lt::make_address("0.0.0.0"), lt::make_address("255.255.255.255"), 1u << static_cast<uint32_t>(lt::session::global_peer_class_id));
  classes.add_rule(lt::make_address("::"), lt::make_address("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"),
                   1u << static_cast<uint32_t>(lt::session::global_peer_class_id));
  session_->set_peer_class_filter(classes);
  UpdateAddressFilter();
  log_.Write(sharing_.Describe() + (peers ? ", peers on " + listen : std::string()));
  session_->set_alert_notify([this] { post(kMessageAlerts, 0, 0); });
  timer_ = loop().setTimer(1000, [this] { Tick(); });
  networkUp_ = sys::internetConnected();
}

EngineCore::~EngineCore() {
  loop().killTimer(timer_);
  closing_->store(true);
  for (auto& [id, job] : jobs_) job->cancelled->store(true);
  for (Worker& w : workers_) w.thread.join();
  session_->set_alert_notify([] {});
  // Every running file's state is saved before the session goes, within a bound.
  while (!jobs_.empty()) StopJob(jobs_.begin()->second->jobId, jobs_.begin()->first);
  for (int i = 0; i < 30 && !stopping_.empty(); ++i) {
    if (session_->wait_for_alert(lt::milliseconds(100))) HandleAlerts();
  }
  session_.reset();
  WritePendingLogs(true);
}

void EngineCore::Attach(IEngineReporter* reporter) {
  if (std::find(reporters_.begin(), reporters_.end(), reporter) == reporters_.end()) reporters_.push_back(reporter);
}

void EngineCore::Detach(IEngineReporter* reporter) {
  reporters_.erase(std::remove(reporters_.begin(), reporters_.end(), reporter), reporters_.end());
  for (auto& [id, job] : jobs_) {
    if (job->reporter == reporter) job->reporter = nullptr;
  }
}

EngineCore::Job* EngineCore::FindJob(uint32_t engineJobId) {
  auto it = jobs_.find(engineJobId);
  return it == jobs_.end() ? nullptr : it->second.get();
}

EngineCore::Job* EngineCore::FindJobByJobId(uint32_t jobId) {
  // A job that only shares its files is finished for its client: a new job may
  // carry its id.
  for (auto& [id, job] : jobs_) {
    if (job->jobId == jobId && job->phase != Job::Phase::Sharing) return job.get();
  }
  return nullptr;
}

EngineCore::Job* EngineCore::FindJobByKey(const std::string& key) {
  if (key.empty()) return nullptr;
  for (auto& [id, job] : jobs_) {
    if (job->key == key && job->phase != Job::Phase::Sharing) return job.get();
  }
  return nullptr;
}

std::string EngineCore::ResumeFolder(const std::string& key) const {
  return key.empty() ? std::string() : sys::joinPath(sys::joinPath(options_.folder, "resume"), keyFolderName(key));
}

void EngineCore::AddJob(const JobRequest& request, IEngineReporter* reporter) {
  if (Job* running = FindJobByKey(request.key)) {
    // The client reconnected and hands the job over again: it goes on here.
    running->reporter = reporter;
    running->jobId = request.jobId;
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
  auto job = std::make_unique<Job>();
  job->engineJobId = nextEngineJobId_++;
  if (nextEngineJobId_ == 0xFFFFFFFFu) nextEngineJobId_ = 1;
  job->jobId = request.jobId;
  job->key = request.key;
  job->speedMode = request.speedMode;
  job->reporter = reporter;
  for (const FileRequest& f : request.files) {
    FileState state;
    state.request = f;
    state.urls = urlAlternatives(f.url);
    state.path = jobFilePath(f.folder, f.name);
    job->files.push_back(std::move(state));
  }

  // The metainfo of every file, fetched away from the engine's thread.
  std::vector<std::pair<std::vector<std::string>, int64_t>> wanted;
  for (const FileState& f : job->files) wanted.emplace_back(f.urls, f.request.size);
  std::vector<std::string> texts;
  for (const FileState& f : job->files) texts.push_back(f.request.url);
  auto done = std::make_shared<std::atomic<bool>>(false);
  const uint32_t engineJobId = job->engineJobId;
  auto cancelled = job->cancelled;
  const bool filtered = sharing_.sharing != PeerSharing::On;
  std::thread thread([this, wanted, texts, engineJobId, cancelled, done, filtered] {
    auto result = std::make_unique<FetchResult>();
    result->engineJobId = engineJobId;
    for (size_t i = 0; i < wanted.size() && result->missing.empty(); ++i) {
      std::shared_ptr<lt::torrent_info> found;
      for (const std::string& url : wanted[i].first) {
        if (cancelled->load()) break;
        const HttpAnswer answer = httpGet(url + ".torrent", kMaxMetainfoBytes);
        if (answer.status != 200 || answer.tooLarge) continue;
        lt::error_code ec;
        auto info = std::make_shared<lt::torrent_info>(lt::span<char const>(answer.body.data(), answer.body.size()),
                                                       ec, lt::from_span);
        if (ec || !IsSinglePlainFile(*info)) continue;
        const int64_t size = info->files().file_size(lt::file_index_t{0});
        if (wanted[i].second >= 0 && size != wanted[i].second) continue;
        found = std::move(info);
        break;
      }
      if (!found) result->missing = texts[i];
      result->metainfo.push_back(std::move(found));
      if (filtered && !cancelled->load()) {
        for (std::string& a : seedHostAddresses(wanted[i].first)) result->seedAddresses.push_back(std::move(a));
      }
    }
    if (cancelled->load() || !post(kMessageMetainfo, reinterpret_cast<uintptr_t>(result.get()), 0)) {
      done->store(true);
      return;
    }
    result.release();
    done->store(true);
  });
  workers_.push_back(Worker{std::move(thread), done});
  jobs_[job->engineJobId] = std::move(job);
}

void EngineCore::OnMetainfo(std::unique_ptr<FetchResult> result) {
  Job* job = FindJob(result->engineJobId);
  if (!job || job->phase != Job::Phase::Fetching) return;
  if (!result->missing.empty()) {
    // Nothing has been written: the client downloads the job itself.
    if (job->reporter) job->reporter->JobFinished(job->jobId, job->engineJobId, 0, kResultGivenBack);
    RemoveJob(job->engineJobId);
    return;
  }
  const size_t known = seedAddresses_.size();
  seedAddresses_.insert(result->seedAddresses.begin(), result->seedAddresses.end());
  if (seedAddresses_.size() != known) UpdateAddressFilter();
  job->totalBytes = 0;
  for (size_t i = 0; i < job->files.size(); ++i) {
    FileState& f = job->files[i];
    f.metainfo = result->metainfo[i];
    f.request.size = f.metainfo->files().file_size(lt::file_index_t{0});
    job->totalBytes += f.request.size;
  }
  if (job->reporter) {
    job->reporter->JobAccepted(job->jobId, job->engineJobId, static_cast<uint32_t>(job->files.size()),
                               job->totalBytes);
  }
  const std::string resumeFolder = ResumeFolder(job->key);
  std::error_code ec;
  if (!resumeFolder.empty() && std::filesystem::is_directory(resumeFolder, ec) &&
      !std::filesystem::is_empty(resumeFolder, ec)) {
    job->phase = Job::Phase::Asking;
    if (job->reporter) job->reporter->ResumeQuestion(job->jobId);
    return;
  }
  StartDownload(*job, false);
}

void EngineCore::ResumeAnswer(uint32_t engineJobId, uint32_t jobId, bool resume) {
  Job* job = FindJob(engineJobId);
  if (!job || job->jobId != jobId) job = FindJobByJobId(jobId);
  if (!job || job->phase != Job::Phase::Asking) return;
  if (!resume) {
    std::error_code ec;
    std::filesystem::remove_all(ResumeFolder(job->key), ec);
  }
  StartDownload(*job, !resume);
}

void EngineCore::StartDownload(Job& job, bool startAgain) {
  // Files first, all of them, so that a refused one leaves no download behind.
  // Bytes already there are kept unless the client asked to start again:
  // libtorrent checks them against the metainfo and fetches what does not match.
  std::map<std::string, int64_t> needed;  // per folder
  for (FileState& f : job.files) {
    int64_t present = 0;
    const std::string refused =
        prepareJobFile(f.request.folder, f.request.name, startAgain ? -1 : f.request.size, &present);
    if (!refused.empty()) {
      if (job.reporter) job.reporter->JobFailed(job.jobId, refused);
      RemoveJob(job.engineJobId);
      return;
    }
    // libtorrent's files are sparse: a file takes its space as it fills.
    needed[f.request.folder] += std::max<int64_t>(0, f.request.size - present);
  }
  for (const auto& [folder, bytes] : needed) {
    const int64_t free = sys::freeBytes(folder);
    if (free >= 0 && free < bytes) {
      job.phase = Job::Phase::DiskFull;
      job.diskFullNoticed = true;
      if (job.reporter) job.reporter->Notice(job.jobId, job.engineJobId, kNoticeDiskFull, "disk full");
      return;
    }
  }

  job.phase = Job::Phase::Downloading;
  job.startSeconds = nowSeconds();
  const std::string resumeFolder = ResumeFolder(job.key);
  for (size_t i = 0; i < job.files.size(); ++i) {
    FileState& f = job.files[i];
    lt::add_torrent_params params;
    if (!startAgain && !resumeFolder.empty()) {
      std::string saved;
      if (sys::readFile(sys::joinPath(resumeFolder, std::to_string(i) + ".resume"), saved) == sys::FileError::Ok) {
        lt::error_code ec;
        lt::add_torrent_params read =
            lt::read_resume_data(lt::span<char const>(saved.data(), saved.size()), ec);
        // Resume data of another file under the same place is not used.
        if (!ec && read.info_hashes == f.metainfo->info_hashes()) params = std::move(read);
      }
    }
    // A finished job still sharing this file gives it up to the new one.
    for (auto& [otherId, other] : jobs_) {
      if (other->phase != Job::Phase::Sharing) continue;
      for (FileState& shared : other->files) {
        if (shared.handle.is_valid() && shared.metainfo->info_hashes() == f.metainfo->info_hashes()) {
          session_->remove_torrent(shared.handle);
          shared.handle = lt::torrent_handle();
        }
      }
    }
    // Only the listed URLs are asked, whatever web seeds the metainfo names.
    auto metainfo = std::make_shared<lt::torrent_info>(*f.metainfo);
    metainfo->set_web_seeds({});
    if (sharing_.sharing == PeerSharing::Off) metainfo->clear_trackers();
    params.ti = metainfo;
    params.save_path = sys::normalizeSeparators(f.request.folder);
    params.renamed_files.clear();
    params.renamed_files[lt::file_index_t{0}] = sys::normalizeSeparators(f.request.name);
    // With trackers to ask, peers are given a moment before the servers.
    f.held = sharing_.sharing != PeerSharing::Off && !f.metainfo->trackers().empty();
    f.heldSinceMs = nowMs();
    params.url_seeds = f.held ? std::vector<std::string>() : f.urls;
    params.storage_mode = lt::storage_mode_sparse;
    params.flags &= ~(lt::torrent_flags::auto_managed | lt::torrent_flags::paused);
    params.flags |= lt::torrent_flags::disable_dht;
    if (sharing_.sharing == PeerSharing::Off) {
      params.flags |= lt::torrent_flags::disable_lsd | lt::torrent_flags::disable_pex;
      params.trackers.clear();
    }
    params.extensions.push_back(countTransfers(f.counters));
    f.seedInSinceMs = f.heldSinceMs;
    lt::error_code ec;
    f.handle = session_->add_torrent(std::move(params), ec);
    if (ec) {
      if (job.reporter) job.reporter->JobFailed(job.jobId, "the download cannot start: " + ec.message());
      RemoveJob(job.engineJobId);
      return;
    }
  }
  ApplySpeed(job);
}

void EngineCore::ApplySpeed(Job& job) {
  int active = 0;
  for (const FileState& f : job.files) active += f.handle.is_valid() && !f.done ? 1 : 0;
  const int limit = job.speedMode == 2 || active == 0 ? 0 : std::max(1, static_cast<int>(SharingSettings::kSlowRate / active));
  for (FileState& f : job.files) {
    if (f.handle.is_valid() && !f.done) f.handle.set_download_limit(limit);
  }
}

void EngineCore::StopJob(uint32_t jobId, uint32_t engineJobId) {
  Job* job = FindJob(engineJobId);
  if (!job || job->jobId != jobId) job = FindJobByJobId(jobId);
  if (!job) return;
  if (job->phase == Job::Phase::Sharing) {
    EndSharing(*job);  // what it shared is logged
    return;
  }
  if (job->phase == Job::Phase::Downloading) LogTransfers(*job, "stopped");
  // Each running file leaves the session once its resume data is written.
  const std::string resumeFolder = ResumeFolder(job->key);
  for (size_t i = 0; i < job->files.size(); ++i) {
    FileState& f = job->files[i];
    if (!f.handle.is_valid() || f.done || resumeFolder.empty()) continue;
    f.handle.pause();
    f.handle.save_resume_data();
    stopping_[f.handle] = sys::joinPath(resumeFolder, std::to_string(i) + ".resume");
    f.handle = lt::torrent_handle();
  }
  RemoveJob(job->engineJobId);
}

void EngineCore::RemoveJob(uint32_t engineJobId) {
  auto it = jobs_.find(engineJobId);
  if (it == jobs_.end()) return;
  Job& job = *it->second;
  job.cancelled->store(true);
  for (FileState& f : job.files) {
    if (f.handle.is_valid()) session_->remove_torrent(f.handle);
  }
  jobs_.erase(it);
}

void EngineCore::SaveResume(Job& job) {
  if (ResumeFolder(job.key).empty()) return;
  for (FileState& f : job.files) {
    if (f.handle.is_valid() && !f.done) f.handle.save_resume_data(lt::torrent_handle::only_if_modified);
  }
}

bool EngineCore::Busy() const {
  for (const auto& [id, job] : jobs_) {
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
  for (auto& [id, job] : jobs_) {
    downloading = downloading || job->phase == Job::Phase::Downloading;
    sharing = sharing || job->phase == Job::Phase::Sharing;
    if (job->phase != Job::Phase::Downloading && job->phase != Job::Phase::Sharing) continue;
    JobTransfer t;
    t.jobId = job->jobId;
    for (const FileState& f : job->files) addTransfers(t, *f.counters);
    transfers.push_back(t);
  }
  reporter->State(downloading ? kStateDownloading : sharing ? kStateSharing : kStateIdle, transfers);
}

void EngineCore::LogTransfers(const Job& job, const char* what) {
  // Connections add to the counters about once a second and when they end:
  // the line is written once the last of them has.
  PendingLog pending;
  pending.dueMs = nowMs() + kCountersSettleMs;
  pending.text = "job " + std::to_string(job.jobId) + " " + what + ": ";
  for (const FileState& f : job.files) pending.counters.push_back(f.counters);
  pendingLogs_.push_back(std::move(pending));
}

void EngineCore::WritePendingLogs(bool all) {
  const int64_t ms = nowMs();
  for (auto it = pendingLogs_.begin(); it != pendingLogs_.end();) {
    if (!all && it->dueMs > ms) {
      ++it;
      continue;
    }
    JobTransfer t;
    for (const auto& c : it->counters) addTransfers(t, *c);
    log_.Write(it->text + std::to_string(t.fromPeers) + " bytes from peers, " + std::to_string(t.fromServers) +
               " bytes from servers, " + std::to_string(t.toPeers) + " bytes to peers");
    it = pendingLogs_.erase(it);
  }
}

intptr_t EngineCore::procedure(uint32_t message, uintptr_t wParam, intptr_t) {
  switch (message) {
    case kMessageAlerts:
      HandleAlerts();
      break;
    case kMessageMetainfo:
      OnMetainfo(std::unique_ptr<FetchResult>(reinterpret_cast<FetchResult*>(wParam)));
      JoinFinishedThreads();
      break;
    case kMessageProbe:
      OnProbe(std::unique_ptr<ProbeResult>(reinterpret_cast<ProbeResult*>(wParam)));
      JoinFinishedThreads();
      break;
    default:
      break;
  }
  return 0;
}

void EngineCore::JoinFinishedThreads() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void EngineCore::HandleAlerts() {
  if (!session_) return;
  std::vector<lt::alert*> alerts;
  session_->pop_alerts(&alerts);
  for (lt::alert* a : alerts) HandleAlert(a);
}

void EngineCore::HandleAlert(lt::alert* a) {
  // The job and file a torrent alert is about.
  auto locate = [this](const lt::torrent_handle& h, Job** job, size_t* index) {
    for (auto& [id, j] : jobs_) {
      for (size_t i = 0; i < j->files.size(); ++i) {
        if (j->files[i].handle == h) {
          *job = j.get();
          *index = i;
          return true;
        }
      }
    }
    return false;
  };
  Job* job = nullptr;
  size_t index = 0;
  if (auto* saved = lt::alert_cast<lt::save_resume_data_alert>(a)) {
    std::string path;
    if (auto it = stopping_.find(saved->handle); it != stopping_.end()) {
      path = it->second;
      session_->remove_torrent(saved->handle);
      stopping_.erase(it);
    } else if (locate(saved->handle, &job, &index) && !job->files[index].done && !ResumeFolder(job->key).empty()) {
      path = sys::joinPath(ResumeFolder(job->key), std::to_string(index) + ".resume");
    }
    if (path.empty()) return;
    const std::vector<char> bytes = lt::write_resume_data_buf(saved->params);
    sys::createFolders(sys::parentOf(path));
    // Written aside and renamed, so that a crash never leaves half a record.
    if (sys::writeFile(path + ".new", std::string_view(bytes.data(), bytes.size())) == sys::FileError::Ok) {
      sys::renameFile(path + ".new", path);
    }
  } else if (auto* notSaved = lt::alert_cast<lt::save_resume_data_failed_alert>(a)) {
    if (auto it = stopping_.find(notSaved->handle); it != stopping_.end()) {
      session_->remove_torrent(notSaved->handle);
      stopping_.erase(it);
    }
  } else if (auto* finished = lt::alert_cast<lt::torrent_finished_alert>(a)) {
    if (locate(finished->handle, &job, &index)) FileFinished(*job, index);
  } else if (auto* reply = lt::alert_cast<lt::tracker_reply_alert>(a)) {
    if (!locate(reply->handle, &job, &index) || job->phase != Job::Phase::Downloading) return;
    FileState& f = job->files[index];
    // No seed in the swarm: nobody to wait for.
    if (f.held && !f.measured && !f.done && f.handle.status().num_complete <= 0) {
      f.held = false;
      f.seedInSinceMs = nowMs();
      SyncWebSeeds(f);
    }
  } else if (auto* seed = lt::alert_cast<lt::url_seed_alert>(a)) {
    if (locate(seed->handle, &job, &index)) SeedFailed(*job, index, seed->server_url());
  } else if (auto* failed = lt::alert_cast<lt::hash_failed_alert>(a)) {
    if (locate(failed->handle, &job, &index)) {
      log_.Write("job " + std::to_string(job->jobId) + ": piece " + std::to_string(static_cast<int>(failed->piece_index)) +
                 " failed its hash check");
    }
  } else if (auto* banned = lt::alert_cast<lt::peer_ban_alert>(a)) {
    if (locate(banned->handle, &job, &index)) {
      log_.Write("job " + std::to_string(job->jobId) + ": peer " + banned->endpoint.address().to_string() + ":" +
                 std::to_string(banned->endpoint.port()) + " banned");
    }
  } else if (auto* fileError = lt::alert_cast<lt::file_error_alert>(a)) {
    if (!locate(fileError->handle, &job, &index)) return;
    if (job->phase == Job::Phase::Sharing) {
      // The player moved or changed the files: sharing them ends.
      log_.Write("job " + std::to_string(job->jobId) + ": sharing ends, " + fileError->error.message());
      EndSharing(*job);
      return;
    }
    if (fileError->error == boost::system::errc::no_space_on_device) {
      if (!job->diskFullNoticed) {
        job->diskFullNoticed = true;
        for (FileState& f : job->files) {
          if (f.handle.is_valid()) f.handle.pause();
        }
        if (job->reporter) job->reporter->Notice(job->jobId, job->engineJobId, kNoticeDiskFull, "disk full");
      }
      return;
    }
    if (job->reporter) {
      job->reporter->JobFailed(job->jobId, "local file \"" + job->files[index].path + "\" cannot be written, " +
                                               fileError->error.message());
    }
    RemoveJob(job->engineJobId);
  }
}

void EngineCore::FileFinished(Job& job, size_t index) {
  FileState& f = job.files[index];
  if (f.done) return;
  f.done = true;
  // A finished file stays in the session as a seed while the job shares; its
  // web seeds have nothing more to give.
  const bool share = sharing_.sharing != PeerSharing::Off && sharing_.shareAfterSeconds > 0;
  if (share) {
    for (const std::string& url : f.handle.url_seeds()) f.handle.remove_url_seed(url);
    f.handle.set_download_limit(0);
  } else {
    session_->remove_torrent(f.handle);
    f.handle = lt::torrent_handle();
  }
  const std::string resumeFolder = ResumeFolder(job.key);
  if (!resumeFolder.empty()) sys::deleteFile(sys::joinPath(resumeFolder, std::to_string(index) + ".resume"));
  if (job.reporter) job.reporter->FileDone(job.jobId, job.engineJobId, f.path, f.request.url);
  uint32_t filesDone = 0;
  for (const FileState& other : job.files) filesDone += other.done ? 1 : 0;
  if (filesDone < job.files.size()) {
    ApplySpeed(job);
    return;
  }
  ReportProgress(job, nowSeconds());
  if (job.reporter) job.reporter->JobFinished(job.jobId, job.engineJobId, filesDone, 0);
  if (!resumeFolder.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(resumeFolder, ec);
  }
  LogTransfers(job, "finished");
  if (!share) {
    RemoveJob(job.engineJobId);
    return;
  }
  job.phase = Job::Phase::Sharing;
  job.shareUntil = nowSeconds() + sharing_.shareAfterSeconds;
  job.reporter = nullptr;
}

void EngineCore::EndSharing(Job& job) {
  LogTransfers(job, "shared");
  RemoveJob(job.engineJobId);
}

void EngineCore::SeedFailed(Job& job, size_t index, const std::string& url) {
  FileState& f = job.files[index];
  if (f.seedsOut.count(url) || f.probing.count(url)) return;
  // libtorrent would wait about a minute before it asks this seed again; it is
  // taken out and put back after a backoff that honours the server's Retry-After.
  f.handle.remove_url_seed(url);
  int64_t& backoff = f.seedBackoff[url];
  backoff = backoff == 0 ? kFirstSeedRetrySeconds : std::min(backoff * 2, kLongestSeedRetrySeconds);
  f.probing.insert(url);
  auto done = std::make_shared<std::atomic<bool>>(false);
  const uint32_t engineJobId = job.engineJobId;
  std::thread thread([this, url, engineJobId, index, done] {
    auto result = std::make_unique<ProbeResult>();
    result->engineJobId = engineJobId;
    result->index = index;
    result->url = url;
    if (!closing_->load()) {
      const HttpAnswer answer = httpGet(url, 1, true);
      result->answered = answer.status == 206 || answer.status == 200;
      result->retryAfter = answer.retryAfter;
    }
    if (!closing_->load() && post(kMessageProbe, reinterpret_cast<uintptr_t>(result.get()), 0)) result.release();
    done->store(true);
  });
  workers_.push_back(Worker{std::move(thread), done});
}

void EngineCore::OnProbe(std::unique_ptr<ProbeResult> result) {
  Job* job = FindJob(result->engineJobId);
  if (!job || result->index >= job->files.size()) return;
  FileState& f = job->files[result->index];
  f.probing.erase(result->url);
  if (f.done || !f.handle.is_valid()) return;
  int64_t wait = result->answered ? 0 : f.seedBackoff[result->url];
  if (result->retryAfter >= 0) wait = std::max(wait, result->retryAfter);
  f.seedsOut[result->url] = nowSeconds() + wait;
  if (result->answered) f.seedBackoff[result->url] = 0;
}

void EngineCore::ReportProgress(Job& job, int64_t now) {
  if (!job.reporter) return;
  ProgressReport p;
  p.jobId = job.jobId;
  p.engineJobId = job.engineJobId;
  p.fileCount = static_cast<uint32_t>(job.files.size());
  p.totalBytes = job.totalBytes;
  p.elapsedSeconds = now - job.startSeconds;
  int64_t speed = 0;
  for (FileState& f : job.files) {
    int64_t done = f.done ? f.request.size : 0;
    int64_t rate = 0;
    if (!f.done && f.handle.is_valid()) {
      const lt::torrent_status s = f.handle.status();
      done = s.total_wanted_done;
      rate = s.download_payload_rate;
    }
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
  job.reporter->Progress(p);
}

void EngineCore::Tick() {
  const int64_t now = nowSeconds();
  const bool up = sys::internetConnected();
  if (up != networkUp_) {
    networkUp_ = up;
    for (IEngineReporter* r : reporters_) up ? r->NetworkBack() : r->NetworkLost();
  }
  const bool saveResume = now - lastResumeSave_ >= kResumeSaveSeconds;
  if (saveResume) lastResumeSave_ = now;
  const int64_t ms = nowMs();
  std::vector<uint32_t> sharedOut;
  for (auto& [id, job] : jobs_) {
    if (job->phase == Job::Phase::Sharing && now >= job->shareUntil) sharedOut.push_back(id);
    if (job->phase != Job::Phase::Downloading) continue;
    for (FileState& f : job->files) {
      bool back = false;
      for (auto it = f.seedsOut.begin(); it != f.seedsOut.end();) {
        if (it->second <= now) {
          it = f.seedsOut.erase(it);
          back = true;
        } else {
          ++it;
        }
      }
      if (back && f.handle.is_valid() && !f.done) SyncWebSeeds(f);
    }
    HoldWebSeeds(*job, ms);
    ReportProgress(*job, now);
    if (saveResume) SaveResume(*job);
  }
  for (uint32_t id : sharedOut) {
    if (Job* job = FindJob(id)) EndSharing(*job);
  }
  UpdateUploadCap(ms);
  WritePendingLogs(false);
}

void EngineCore::SyncWebSeeds(FileState& f) {
  std::set<std::string> wanted;
  if (!f.held) {
    for (const std::string& url : f.urls) {
      if (!f.seedsOut.count(url) && !f.probing.count(url)) wanted.insert(url);
    }
  }
  const std::set<std::string> present = f.handle.url_seeds();
  for (const std::string& url : present) {
    if (!wanted.count(url)) f.handle.remove_url_seed(url);
  }
  for (const std::string& url : wanted) {
    if (!present.count(url)) f.handle.add_url_seed(url);
  }
}

void EngineCore::HoldWebSeeds(Job& job, int64_t ms) {
  for (FileState& f : job.files) {
    const int64_t fromPeers = f.counters->fromPeers;
    const int64_t fromServers = f.counters->fromServers;
    const int64_t elapsed = std::max<int64_t>(1, ms - f.lastTickMs);
    const int64_t peerRate = (fromPeers - f.lastFromPeers) * 1000 / elapsed;
    const int64_t seedRate = (fromServers - f.lastFromServers) * 1000 / elapsed;
    tickBytes_ += fromPeers - f.lastFromPeers + fromServers - f.lastFromServers;
    f.lastFromPeers = fromPeers;
    f.lastFromServers = fromServers;
    f.lastTickMs = ms;
    if (sharing_.sharing == PeerSharing::Off || f.done || !f.handle.is_valid()) continue;
    // Peers deliver enough when they give at least a third of what the file got
    // with its web seeds in: a peer whose upload is capped below the server's
    // rate still takes most of the bytes off the servers.
    if (!f.held) {
      const int64_t rate = peerRate + seedRate;
      f.rateBeforeHold = f.rateBeforeHold == 0 ? rate : (f.rateBeforeHold + rate) / 2;
    }
    const int64_t enough = std::max(kPeersEnoughBytesPerSecond, f.rateBeforeHold / kPeersEnoughShare);
    if (!f.held) {
      if (ms - f.seedInSinceMs < kSeedInMinimumMs) continue;
      f.measured = true;
      if (peerRate >= enough) {
        f.held = true;
        f.heldSinceMs = ms;
        SyncWebSeeds(f);
      }
      continue;
    }
    if (!f.measured && ms - f.heldSinceMs < kStartGraceMs) continue;  // peers are still being found
    const bool measure = !f.measured && ms - f.heldSinceMs >= kMeasureServersAfterMs;
    if (peerRate < enough || measure) {
      // Peers fell short (or the servers' rate is not known yet): the servers
      // are asked again at once.
      f.held = false;
      f.seedInSinceMs = ms;
      SyncWebSeeds(f);
    }
  }
}

void EngineCore::UpdateUploadCap(int64_t ms) {
  // The engine's download rate this second, over every downloading file.
  bool slow = false;
  bool active = false;
  for (auto& [id, job] : jobs_) {
    if (job->phase != Job::Phase::Downloading) continue;
    active = true;
    slow = slow || job->speedMode != 2;
  }
  const int64_t elapsed = std::max<int64_t>(1, ms - lastRateMs_);
  if (active && lastRateMs_ != 0) {
    rateSamples_.push_back(tickBytes_ * 1000 / elapsed);
    if (rateSamples_.size() > kRateWindowSeconds) rateSamples_.erase(rateSamples_.begin());
    int64_t sum = 0;
    for (int64_t r : rateSamples_) sum += r;
    bestRate_ = std::max(bestRate_, sum / static_cast<int64_t>(rateSamples_.size()));
  }
  tickBytes_ = 0;
  lastRateMs_ = ms;
  const int64_t cap = std::min<int64_t>(sharing_.UploadCap(bestRate_, slow), std::numeric_limits<int>::max());
  if (cap == uploadCap_) return;
  uploadCap_ = cap;
  lt::settings_pack pack;
  pack.set_int(lt::settings_pack::upload_rate_limit, static_cast<int>(cap));
  session_->apply_settings(std::move(pack));
}

void EngineCore::UpdateAddressFilter() {
  if (sharing_.sharing == PeerSharing::On) return;
  // Every address is blocked but the web seeds' and, for lan, the local networks'.
  lt::ip_filter filter;
  filter.add_rule(lt::make_address("0.0.0.0"), lt::make_address("255.255.255.255"), lt::ip_filter::blocked);
  filter.add_rule(lt::make_address("::"), lt::make_address("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"),
                  lt::ip_filter::blocked);
  if (sharing_.sharing == PeerSharing::Lan) {
    for (const AddressRange& r : localNetworkRanges()) {
      filter.add_rule(lt::make_address(r.first), lt::make_address(r.last), 0);
    }
  }
  for (const std::string& a : seedAddresses_) {
    lt::error_code ec;
    const lt::address address = lt::make_address(a, ec);
    if (!ec) filter.add_rule(address, address, 0);
  }
  session_->set_ip_filter(std::move(filter));
}

}  // namespace localengine
