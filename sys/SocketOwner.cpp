#include "sys/SocketOwner.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace sys {
namespace {

// One line of /proc/net/tcp: "sl local rem st ... uid ...", addresses as
// host-order hex of the network-order address, a colon and the port in hex.
struct TcpRow {
  uint32_t localAddress = 0;
  uint16_t localPort = 0;
  uint32_t remoteAddress = 0;
  uint16_t remotePort = 0;
  unsigned long uid = 0;
};

bool parseRow(const std::string& line, TcpRow* row) {
  unsigned int slot = 0, la = 0, lp = 0, ra = 0, rp = 0, state = 0;
  unsigned long txq = 0, rxq = 0, timer = 0, when = 0, retr = 0, uid = 0;
  const int got = std::sscanf(line.c_str(), " %u: %8X:%4X %8X:%4X %2X %lX:%lX %lX:%lX %lX %lu", &slot, &la, &lp, &ra,
                              &rp, &state, &txq, &rxq, &timer, &when, &retr, &uid);
  if (got != 12) return false;
  // The table prints the address as the host-order reading of its network-order bytes.
  row->localAddress = la;
  row->localPort = static_cast<uint16_t>(lp);
  row->remoteAddress = ra;
  row->remotePort = static_cast<uint16_t>(rp);
  row->uid = uid;
  return true;
}

}  // namespace

bool loopbackPeerIsOwnUser(SocketHandle accepted) {
  SocketAddress peer, local;
  if (socketGetPeerName(accepted, &peer) != 0 || socketGetSockName(accepted, &local) != 0) return false;
  // Only the loopback network can hold the peer's socket in this machine's table.
  const uint8_t* peerBytes = reinterpret_cast<const uint8_t*>(&peer.address);
  if (peerBytes[0] != 127) return false;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column titles
  while (std::getline(table, line)) {
    TcpRow row;
    if (!parseRow(line, &row)) continue;
    // The peer's own socket: its local end is our peer, its remote end is us.
    if (row.localAddress == peer.address && row.localPort == peer.port && row.remoteAddress == local.address &&
        row.remotePort == local.port) {
      return row.uid == static_cast<unsigned long>(getuid());
    }
  }
  return false;
}

}  // namespace sys
