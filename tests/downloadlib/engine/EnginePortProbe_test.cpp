// The launcher's probe of the engine's port, with real sockets on loopback in a
// network namespace of the test's own, where the kernel has one port to give
// connecting sockets: the engine's. Every probe then connects to itself.
#include "downloadlib/engine/EnginePortProbe.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "sys/SocketOwner.h"

namespace {

using namespace std::chrono_literals;

constexpr uint16_t kEnginePort = 38006;

// What the child reports through its exit code.
enum Outcome : int {
  kHeld = 0,
  kNoNamespace = 77,      // the machine cannot give the test a namespace
  kNoSelfConnect = 78,    // the kernel did not give the probe the engine's port
  kCountedItself = 1,     // the probe took its own connection for the engine
  kPortTaken = 2,         // the engine could not listen after the probes
  kEngineNotFound = 3,    // the probe did not find the engine once it listened
};

int probeInNamespace() {
  if (unshare(CLONE_NEWNET) != 0) return kNoNamespace;
  if (std::system("ip link set lo up >/dev/null 2>&1") != 0) return kNoNamespace;
  {
    std::ofstream range("/proc/sys/net/ipv4/ip_local_port_range");
    range << kEnginePort << ' ' << kEnginePort + 1 << '\n';
    if (!range.flush()) return kNoNamespace;
  }
  const sys::SocketAddress engine{sys::loopbackAddress(), kEnginePort};
  {
    const sys::SocketHandle plain = sys::socketOpen(sys::SocketKind::Stream);
    const bool self = sys::socketConnect(plain, engine) == 0 && sys::socketIsConnectedToItself(plain);
    sys::socketSetLinger(plain, true, 0);
    sys::socketClose(plain);
    if (!self) return kNoSelfConnect;
  }
  EnginePortProbe probe;
  for (int i = 0; i < 20; ++i) {
    if (probe.Poll(kEnginePort)) return kCountedItself;
    std::this_thread::sleep_for(5ms);
  }
  // The engine starts now, while the probe still holds its last socket; it
  // listens with address reuse, as the engine does.
  const sys::SocketHandle listener = sys::socketOpen(sys::SocketKind::Stream);
  sys::socketSetReuseAddress(listener, true);
  if (sys::socketBind(listener, engine) != 0 || sys::socketListen(listener, 4) != 0) return kPortTaken;
  for (int i = 0; i < 200; ++i) {
    if (probe.Poll(kEnginePort)) return kHeld;
    std::this_thread::sleep_for(5ms);
  }
  return kEngineNotFound;
}

TEST(EnginePortProbe, AProbeConnectedToItselfNeitherCountsNorKeepsTheEngineFromItsPort) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(probeInNamespace());
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  const int outcome = WEXITSTATUS(status);
  if (outcome == kNoNamespace) GTEST_SKIP() << "no network namespace of the test's own here";
  if (outcome == kNoSelfConnect) GTEST_SKIP() << "the kernel did not connect a socket to itself";
  EXPECT_NE(outcome, kCountedItself) << "the probe took its own connection for the engine";
  EXPECT_NE(outcome, kPortTaken) << "the engine found its port taken";
  EXPECT_EQ(outcome, kHeld);
}

}  // namespace
