#include "sys/SocketOwner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace sys {
namespace {

std::atomic<bool> diagnosticsRefused{false};

// The socket wanted: its own end is our peer, its remote end is us.
struct Wanted {
  SocketAddress local;   // the other socket's own address (our peer)
  SocketAddress remote;  // the other socket's peer (us)
};

enum class Answer { Found, NotFound, Unanswered };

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

// Reads the whole table: slow with many sockets, but it needs nothing the
// kernel may refuse. A half-open connection's row carries its listener's user.
Answer fromTable(const Wanted& w, uint32_t* uid) {
  std::ifstream table("/proc/net/tcp");
  if (!table) return Answer::Unanswered;
  std::string line;
  std::getline(table, line);  // the column titles
  while (std::getline(table, line)) {
    TcpRow row;
    if (!parseRow(line, &row)) continue;
    if (row.localAddress == w.local.address && row.localPort == w.local.port && row.remoteAddress == w.remote.address &&
        row.remotePort == w.remote.port) {
      *uid = static_cast<uint32_t>(row.uid);
      return Answer::Found;
    }
  }
  return Answer::NotFound;
}

// Asks the kernel for the one socket by its four-tuple.
Answer fromDiagnostics(const Wanted& w, uint32_t* uid) {
  if (diagnosticsRefused) return Answer::Unanswered;
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return Answer::Unanswered;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } query{};
  query.header.nlmsg_len = sizeof query;
  query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  query.header.nlmsg_flags = NLM_F_REQUEST;
  query.header.nlmsg_seq = 1;
  query.request.sdiag_family = AF_INET;
  query.request.sdiag_protocol = IPPROTO_TCP;
  query.request.idiag_states = ~0u;
  query.request.id.idiag_sport = htons(w.local.port);
  query.request.id.idiag_dport = htons(w.remote.port);
  query.request.id.idiag_src[0] = w.local.address;
  query.request.id.idiag_dst[0] = w.remote.address;
  query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  Answer answer = Answer::Unanswered;
  if (::sendto(fd, &query, sizeof query, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof query)) {
    alignas(nlmsghdr) char buffer[8192];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got > 0) {
      int length = static_cast<int>(got);
      for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, length); h = NLMSG_NEXT(h, length)) {
        if (h->nlmsg_type == NLMSG_ERROR) {
          const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
          // No such socket is an answer; a refusal is not.
          answer = error->error == -ENOENT ? Answer::NotFound : Answer::Unanswered;
          break;
        }
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
        const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        // A lookup finds the listener when the connection has gone: only the
        // exact socket counts.
        if (m->id.idiag_src[0] != w.local.address || ntohs(m->id.idiag_sport) != w.local.port ||
            m->id.idiag_dst[0] != w.remote.address || ntohs(m->id.idiag_dport) != w.remote.port) {
          answer = Answer::NotFound;
          break;
        }
        // A connection not yet accepted is reported without its user; the table
        // gives its listener's.
        if (m->idiag_state == TCP_SYN_RECV) break;
        *uid = m->idiag_uid;
        answer = Answer::Found;
        break;
      }
    }
  }
  ::close(fd);
  return answer;
}

}  // namespace

bool loopbackPeerUser(SocketHandle connected, uint32_t* uid) {
  SocketAddress peer, local;
  if (socketGetPeerName(connected, &peer) != 0 || socketGetSockName(connected, &local) != 0) return false;
  // Only the loopback network can hold the peer's socket in this machine's table.
  const uint8_t* peerBytes = reinterpret_cast<const uint8_t*>(&peer.address);
  if (peerBytes[0] != 127) return false;
  const Wanted wanted{peer, local};
  uint32_t found = 0;
  Answer answer = fromDiagnostics(wanted, &found);
  if (answer == Answer::Unanswered) answer = fromTable(wanted, &found);
  if (answer != Answer::Found) return false;
  if (uid) *uid = found;
  return true;
}

bool loopbackPeerIsOwnUser(SocketHandle connected) {
  if (socketIsConnectedToItself(connected)) return false;
  uint32_t uid = 0;
  return loopbackPeerUser(connected, &uid) && uid == static_cast<uint32_t>(::getuid());
}

bool socketIsConnectedToItself(SocketHandle connected) {
  SocketAddress peer, local;
  if (socketGetPeerName(connected, &peer) != 0 || socketGetSockName(connected, &local) != 0) return false;
  return peer.address == local.address && peer.port == local.port;
}

void setSocketDiagnosticsRefusedForTesting(bool refused) { diagnosticsRefused = refused; }

}  // namespace sys
