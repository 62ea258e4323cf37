// Payload counters of one torrent by kind of connection: BitTorrent peers or
// web seeds (the publisher's servers). libtorrent's torrent totals lump the two
// together; a plugin on every connection adds up what each one moved.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include <libtorrent/extensions.hpp>

namespace localengine {

struct TransferCounters {
  std::atomic<int64_t> fromPeers{0};
  std::atomic<int64_t> fromServers{0};
  std::atomic<int64_t> toPeers{0};
  // Set before the torrent is added: its listed web seeds are all https, so a
  // web seed of another scheme (libtorrent adds one for a server's redirect)
  // is not to give it a byte. Such a connection's data is refused, and the
  // flag below tells the engine to take the seed out.
  bool httpsOnly = false;
  std::atomic<bool> weakerSeedSeen{false};
};

// The extension to put into a torrent's add_torrent_params::extensions.
std::function<std::shared_ptr<libtorrent::torrent_plugin>(libtorrent::torrent_handle const&, libtorrent::client_data_t)>
countTransfers(std::shared_ptr<TransferCounters> counters);

}  // namespace localengine
