// How the engine shares with other players: read from the engine folder's
// settings file, `name=value` lines.
//
//   peer-sharing=on|lan|off   on: trackers, local discovery, every peer
//                             lan: only peers on local networks
//                             off: web seeds alone, no byte to or from a peer
//   upload-limit=80%          a share of the download rate, or KiB/s
//   download-limit=0          KiB/s the engine downloads at most; 0: no limit
//   share-after-job=300       seconds a finished job's files stay shared
//   peer-interface=ADDR[:PORT] where peers reach the engine and its connections
//                             to peers come from (default: every interface)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sys/FileAttributes.h"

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
  int64_t downloadBytesPerSecond = 0;  // 0: no limit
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

  // The settings in force, as the log says them.
  std::string Describe() const;

  bool operator==(const SharingSettings&) const = default;
};

// Tells when an engine folder's settings file changed since it was last read,
// from its modification time, size and identity (a writer renames a new file
// over it). The engine's thread only.
class SharingSettingsFile {
 public:
  explicit SharingSettingsFile(const std::string& folder);
  // The file's settings now; remembers the version read.
  SharingSettings Load(std::vector<std::string>* problems);
  // True once the file differs from the version last loaded (made, changed or
  // removed).
  bool Changed() const;

 private:
  std::string path_;
  std::string folder_;
  sys::FileStamp loaded_;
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
