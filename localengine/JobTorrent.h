// A job's file as a torrent in the engine's libtorrent session: the session's
// settings, the torrent's parameters, its web-seed set, and the rates it got.
// The engine's thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_status.hpp>

#include "localengine/DescriptorDiskIo.h"
#include "localengine/JobTable.h"
#include "localengine/SharingSettings.h"

namespace localengine {

// What the once-a-second status asks: the bytes of partly downloaded pieces too.
constexpr libtorrent::status_flags_t kStatusFlags = libtorrent::torrent_handle::query_accurate_download_counters;

// The session of an engine with these settings, peer interface and first
// upload cap, its torrents reading and writing the files made ready for them
// (DiskFiles); listen is set to the peers' listen interfaces.
libtorrent::session_params sessionParams(const SharingSettings& sharing, const std::string& peerInterface,
                                         int64_t uploadCap, std::shared_ptr<DiskFiles> files, std::string* listen);
// The session settings that follow from the sharing settings (whether and where
// peers are heard, local discovery, web-seed request size, download limit):
// what a running session takes again when the settings file changes.
libtorrent::settings_pack sharingPack(const SharingSettings& sharing, const std::string& peerInterface,
                                      std::string* listen);

// The most a web seed is asked for at once under these settings: what one of
// its connections may hold of a response.
int64_t webSeedRequestBytes(const SharingSettings& sharing);

// The torrent of a file with its fetched metainfo: from its resume record when
// one of the same metainfo is given, the listed name in the job's folder, only
// the given web seeds, trackers only when peers share.
libtorrent::add_torrent_params torrentParams(const JobFile& file, const std::string& resumeRecord, bool peers,
                                             const std::vector<std::string>& webSeeds);

// Puts the web seeds the file's policy wants into its torrent and takes the
// others out. The set the engine put in is the torrent's: libtorrent is not asked.
void syncWebSeeds(JobFile& file);

// Takes out the web seeds libtorrent added of a weaker scheme than the listed
// https ones (followed redirects), once the file's connections met one; the
// URLs taken out.
std::vector<std::string> dropWeakerSeeds(JobFile& file);

// The scheme and authority of a URL ("http://host:port"): its server.
std::string originOf(const std::string& url);

// What a file got since the last call: bytes per second from peers and from
// servers, and bytes in all.
struct FileRates {
  int64_t fromPeers = 0;
  int64_t fromServers = 0;
  int64_t bytes = 0;
};
FileRates tickRates(JobFile& file, int64_t nowMs);

}  // namespace localengine
