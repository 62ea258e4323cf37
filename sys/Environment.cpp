/*
 * Answers two questions about the machine, whether a network connection exists and whether
 * elevation prompts, unless a test has fixed the answer in an atomic integer. The connection check
 * walks the kernel's IPv4 routing table and queries the interface of each default route it meets,
 * stopping at the first that is up and running. Nothing is cached, so each unfixed call reads the
 * table again.
 */
#include "sys/Environment.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace sys {
namespace {

// -1: ask the machine; 0 or 1: the answer a test fixed.
std::atomic<int> g_connected{-1};
std::atomic<int> g_elevation{-1};

bool interfaceUp(const std::string& name) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq req{};
  // req starts zeroed and at most IFNAMSIZ - 1 bytes are copied, so the name stays terminated even
  // when it is cut.
  std::strncpy(req.ifr_name, name.c_str(), IFNAMSIZ - 1);
  bool up = ioctl(fd, SIOCGIFFLAGS, &req) == 0 && (req.ifr_flags & IFF_UP) && (req.ifr_flags & IFF_RUNNING);
  ::close(fd);
  return up;
}

}  // namespace

bool internetConnected() {
  int fixed = g_connected.load(std::memory_order_relaxed);
  if (fixed >= 0) return fixed == 1;
  // /proc/net/route: Iface Destination Gateway Flags ...; a default route has
  // destination 00000000 and the "up" flag (1).
  std::ifstream routes("/proc/net/route");
  std::string line;
  std::getline(routes, line);  // header
  while (std::getline(routes, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway;
    unsigned flags = 0;
    if (!(fields >> iface >> destination >> gateway >> std::hex >> flags)) continue;
    if (destination == "00000000" && (flags & 1) && interfaceUp(iface)) return true;
  }
  return false;
}

bool elevationPromptsUsed() {
  // With nothing fixed the value is -1, which gives false.
  int fixed = g_elevation.load(std::memory_order_relaxed);
  return fixed == 1;
}

void setInternetConnectedForTesting(std::optional<bool> answer) {
  g_connected.store(answer ? (*answer ? 1 : 0) : -1, std::memory_order_relaxed);
}

void setElevationPromptsUsedForTesting(std::optional<bool> answer) {
  g_elevation.store(answer ? (*answer ? 1 : 0) : -1, std::memory_order_relaxed);
}

}  // namespace sys
