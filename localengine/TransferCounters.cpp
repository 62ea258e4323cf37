#include "localengine/TransferCounters.h"

#include <libtorrent/peer_connection.hpp>
#include <libtorrent/peer_connection_handle.hpp>
#include <libtorrent/web_connection_base.hpp>

namespace lt = libtorrent;

namespace localengine {
namespace {

// Runs on libtorrent's network thread: about once a second and when the
// connection ends, what it moved since the last look goes into the counters.
class ConnectionCounter final : public lt::peer_plugin {
 public:
  ConnectionCounter(lt::peer_connection_handle handle, std::shared_ptr<TransferCounters> counters)
      : handle_(std::move(handle)), counters_(std::move(counters)) {
    if (!counters_->httpsOnly || handle_.type() == lt::connection_type::bittorrent) return;
    const std::shared_ptr<lt::peer_connection> connection = handle_.native_handle();
    if (!connection) return;
    const std::string& url = static_cast<const lt::web_connection_base&>(*connection).url();
    refused_ = url.compare(0, 8, "https://") != 0;
    if (refused_) counters_->weakerSeedSeen = true;
  }

  void tick() override { Collect(); }
  // True keeps a block from the torrent.
  bool on_piece(lt::peer_request const&, lt::span<char const>) override { return refused_; }
  void on_disconnect(lt::error_code const&) override { Collect(); }

 private:
  // The connection's own payload totals: get_peer_info reaches into the torrent,
  // which a connection that is still attaching or already leaving may not have.
  void Collect() {
    const std::shared_ptr<lt::peer_connection> connection = handle_.native_handle();
    if (!connection) return;
    const lt::stat& totals = connection->statistics();
    const int64_t down = totals.total_payload_download() - down_;
    const int64_t up = totals.total_payload_upload() - up_;
    down_ = totals.total_payload_download();
    up_ = totals.total_payload_upload();
    if (handle_.type() == lt::connection_type::bittorrent) {
      counters_->fromPeers += down;
      counters_->toPeers += up;
    } else {
      counters_->fromServers += down;
    }
  }

  lt::peer_connection_handle handle_;
  std::shared_ptr<TransferCounters> counters_;
  int64_t down_ = 0;
  int64_t up_ = 0;
  bool refused_ = false;  // a web seed the file must not take bytes from
};

class TorrentCounter final : public lt::torrent_plugin {
 public:
  explicit TorrentCounter(std::shared_ptr<TransferCounters> counters) : counters_(std::move(counters)) {}

  std::shared_ptr<lt::peer_plugin> new_connection(lt::peer_connection_handle const& handle) override {
    return std::make_shared<ConnectionCounter>(handle, counters_);
  }

 private:
  std::shared_ptr<TransferCounters> counters_;
};

}  // namespace

std::function<std::shared_ptr<lt::torrent_plugin>(lt::torrent_handle const&, lt::client_data_t)> countTransfers(
    std::shared_ptr<TransferCounters> counters) {
  return [counters](lt::torrent_handle const&, lt::client_data_t) -> std::shared_ptr<lt::torrent_plugin> {
    return std::make_shared<TorrentCounter>(counters);
  };
}

}  // namespace localengine
