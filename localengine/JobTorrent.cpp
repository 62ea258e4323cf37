#include "localengine/JobTorrent.h"

#include <libtorrent/alert.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/settings_pack.hpp>

#include <algorithm>
#include <limits>

#include "localengine/PeerAddresses.h"
#include "sys/Paths.h"

namespace lt = libtorrent;

namespace localengine {
namespace {

// Web-seed requests: coarse for a server alone; fine while peers share, so that a
// web seed does not hold large ranges that peers could have delivered.
constexpr int kWebSeedRequestBytes = 1 << 20;
constexpr int kSharedWebSeedRequestBytes = 128 << 10;

}  // namespace

lt::session_params sessionParams(const SharingSettings& sharing, const std::string& peerInterface,
                                 int64_t uploadCap, std::shared_ptr<DiskFiles> files, std::string* listen) {
  lt::settings_pack pack = sharingPack(sharing, peerInterface, listen);
  pack.set_int(lt::settings_pack::alert_mask, lt::alert_category::error | lt::alert_category::status |
                                                  lt::alert_category::storage | lt::alert_category::peer |
                                                  lt::alert_category::tracker);
  // No router changes and no global discovery: trackers of the metainfo, and
  // local service discovery for players on one network.
  pack.set_bool(lt::settings_pack::enable_dht, false);
  pack.set_bool(lt::settings_pack::enable_upnp, false);
  pack.set_bool(lt::settings_pack::enable_natpmp, false);
  pack.set_bool(lt::settings_pack::enable_incoming_utp, false);
  pack.set_bool(lt::settings_pack::enable_outgoing_utp, false);
  pack.set_int(lt::settings_pack::urlseed_wait_retry, static_cast<int>(WebSeedPolicy::kFirstSeedRetrySeconds));
  pack.set_bool(lt::settings_pack::validate_https_trackers, true);
  pack.set_int(lt::settings_pack::upload_rate_limit, static_cast<int>(uploadCap));
  lt::session_params params(std::move(pack));
  // Each file through the one descriptor opened for it; pread/pwrite, so memory
  // stays bounded whatever the file size (the default back end maps whole files).
  params.disk_io_constructor = descriptorDiskIo(std::move(files));
  return params;
}

lt::settings_pack sharingPack(const SharingSettings& sharing, const std::string& peerInterface, std::string* listen) {
  const bool peers = sharing.sharing != PeerSharing::Off;
  lt::settings_pack pack;
  pack.set_bool(lt::settings_pack::enable_lsd, peers);
  *listen = "0.0.0.0:0,[::]:0";
  std::string outgoing;
  if (!peerInterface.empty()) peerInterfaces(peerInterface, listen, &outgoing);
  // Without sharing nothing listens for peers.
  pack.set_str(lt::settings_pack::listen_interfaces, peers ? *listen : std::string());
  pack.set_str(lt::settings_pack::outgoing_interfaces, outgoing);
  pack.set_int(lt::settings_pack::urlseed_max_request_bytes, static_cast<int>(webSeedRequestBytes(sharing)));
  // Peers of every address are in the global class (everyAddressCapped), web
  // seeds too: the limit holds for the engine as a whole.
  pack.set_int(lt::settings_pack::download_rate_limit,
               static_cast<int>(std::min<int64_t>(sharing.downloadBytesPerSecond, std::numeric_limits<int>::max())));
  return pack;
}

int64_t webSeedRequestBytes(const SharingSettings& sharing) {
  return sharing.sharing != PeerSharing::Off ? kSharedWebSeedRequestBytes : kWebSeedRequestBytes;
}

lt::add_torrent_params torrentParams(const JobFile& f, const std::string& resumeRecord, bool peers,
                                     const std::vector<std::string>& webSeeds) {
  lt::add_torrent_params params;
  if (!resumeRecord.empty()) {
    lt::error_code ec;
    lt::add_torrent_params read = lt::read_resume_data(lt::span<char const>(resumeRecord.data(), resumeRecord.size()), ec);
    // Resume data of another file under the same place is not used.
    if (!ec && read.info_hashes == f.metainfo->info_hashes()) params = std::move(read);
  }
  // Only the listed URLs are asked, whatever web seeds the metainfo names.
  auto metainfo = std::make_shared<lt::torrent_info>(*f.metainfo);
  metainfo->set_web_seeds({});
  if (!peers) metainfo->clear_trackers();
  params.ti = metainfo;
  params.save_path = sys::normalizeSeparators(f.request.folder);
  params.renamed_files.clear();
  params.renamed_files[lt::file_index_t{0}] = sys::normalizeSeparators(f.request.name);
  params.url_seeds = webSeeds;
  params.storage_mode = lt::storage_mode_sparse;
  params.flags &= ~(lt::torrent_flags::auto_managed | lt::torrent_flags::paused);
  params.flags |= lt::torrent_flags::disable_dht;
  if (!peers) {
    params.flags |= lt::torrent_flags::disable_lsd | lt::torrent_flags::disable_pex;
    params.trackers.clear();
  }
  f.counters->httpsOnly = std::all_of(f.urls.begin(), f.urls.end(),
                                     [](const std::string& url) { return url.compare(0, 8, "https://") == 0; });
  params.extensions.push_back(countTransfers(f.counters));
  return params;
}

std::string originOf(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  return url.substr(0, url.find('/', scheme + 3));
}

std::vector<std::string> dropWeakerSeeds(JobFile& f) {
  std::vector<std::string> dropped;
  if (!f.counters->weakerSeedSeen.exchange(false)) return dropped;
  for (const std::string& url : f.handle.url_seeds()) {
    if (url.compare(0, 8, "https://") == 0) continue;
    f.handle.remove_url_seed(url);
    dropped.push_back(url);
  }
  return dropped;
}

void syncWebSeeds(JobFile& f) {
  const std::vector<std::string> wanted = f.seeds->Wanted();
  const std::set<std::string> next(wanted.begin(), wanted.end());
  for (const std::string& url : f.seedsIn) {
    if (!next.count(url)) f.handle.remove_url_seed(url);
  }
  for (const std::string& url : wanted) {
    if (!f.seedsIn.count(url)) f.handle.add_url_seed(url);
  }
  f.seedsIn = next;
}

FileRates tickRates(JobFile& f, int64_t ms) {
  const int64_t fromPeers = f.counters->fromPeers;
  const int64_t fromServers = f.counters->fromServers;
  const int64_t elapsed = std::max<int64_t>(1, ms - f.lastTickMs);
  FileRates rates;
  rates.fromPeers = (fromPeers - f.lastFromPeers) * 1000 / elapsed;
  rates.fromServers = (fromServers - f.lastFromServers) * 1000 / elapsed;
  rates.bytes = fromPeers - f.lastFromPeers + fromServers - f.lastFromServers;
  f.lastFromPeers = fromPeers;
  f.lastFromServers = fromServers;
  f.lastTickMs = ms;
  return rates;
}

}  // namespace localengine
