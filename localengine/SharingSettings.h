// How the engine shares with other players: read from the engine folder's
// settings file, `name=value` lines.
//
//   peer-sharing=on|lan|off   on: trackers, local discovery, every peer
//                             lan: only peers on local networks
//                             off: web seeds alone, no byte to or from a peer
//   upload-limit=80%          a share of the download rate, or KiB/s
//   share-after-job=300       seconds a finished job's files stay shared
//   peer-interface=ADDR[:PORT] where peers reach the engine and its connections
//                             to peers come from (default: every interface)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace localengine {

enum class PeerSharing { On, Lan, Off };

struct SharingSettings {
  static constexpr const char* kFileName = "qdx-engine.conf";
  // The direct route's slow rate, bytes per second: speed mode 1 downloads at
  // it, and a percentage cap rests on it until a rate is measured.
  static const int64_t kSlowRate;

  PeerSharing sharing = PeerSharing::On;
  // Either a percentage of the download rate or a fixed rate, whichever is set.
  int uploadPercent = 80;
  int64_t uploadBytesPerSecond = 0;  // set: a fixed cap, the percentage is unused
  int64_t shareAfterSeconds = 300;
  std::string peerInterface;  // empty: every interface, any port

  // Reads the settings text; a line it cannot use keeps the default and is
  // described in problems.
  static SharingSettings Parse(const std::string& text, std::vector<std::string>* problems);
  // The settings file of an engine folder; none is the defaults.
  static SharingSettings Load(const std::string& folder, std::vector<std::string>* problems);

  // The upload cap, bytes per second, for an engine whose best download rate so
  // far is bestRate; slow: a job downloads at the slow rate.
  int64_t UploadCap(int64_t bestRate, bool slow) const;

  std::string Describe() const;
};

const char* peerSharingName(PeerSharing sharing);

// The networks `lan` talks to, first and last address of each.
struct AddressRange {
  const char* first;
  const char* last;
};
const std::vector<AddressRange>& localNetworkRanges();

// True for addresses of loopback, private (RFC 1918), link-local, and IPv6
// unique-local, link-local and loopback networks: the peers `lan` talks to.
// The text is a numeric IPv4 or IPv6 address; anything else is not local.
bool isLocalNetworkAddress(const std::string& address);

}  // namespace localengine
