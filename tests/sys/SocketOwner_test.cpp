/*
 * Checks which user is reported for the other end of a loopback connection. The tests build real
 * connections, some with an end created as the user nobody, and compare the reported user with the
 * one that opened that end. Each test runs twice, with socket diagnostics allowed and refused, and
 * both ways must give the same answers. Tests that need another user are skipped where the machine
 * cannot provide one.
 */
#include "sys/SocketOwner.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "tests/support/OtherUser.h"

namespace {

using namespace std::chrono_literals;

// A socket closed at the end of its scope.
struct Owned {
  // Build it in place from a handle; a copy would close the same handle twice.
  sys::SocketHandle s = sys::kInvalidSocket;
  ~Owned() {
    if (s != sys::kInvalidSocket) sys::socketClose(s);
  }
};

// Binding to port 0 lets the system choose, and the chosen port is read back. On failure *port
// keeps its old value, so callers start with 0 and check the port rather than the handle.
sys::SocketHandle listenOnLoopback(uint16_t* port) {
  const sys::SocketHandle s = sys::socketOpen(sys::SocketKind::Stream);
  sys::SocketAddress at{sys::loopbackAddress(), 0};
  if (sys::socketBind(s, at) != 0 || sys::socketListen(s, 4) != 0) return s;
  sys::socketGetSockName(s, &at);
  *port = at.port;
  return s;
}

// Accepts one connection, waiting for it up to 10 s.
sys::SocketHandle acceptOne(sys::SocketHandle listener) {
  // A blocking accept could hang the test when no client comes; non-blocking, the loop can give up
  // after 1000 tries of 10 ms.
  sys::socketSetNonBlocking(listener, true);
  for (int i = 0; i < 1000; ++i) {
    const sys::SocketHandle s = sys::socketAccept(listener, nullptr);
    if (s != sys::kInvalidSocket) return s;
    std::this_thread::sleep_for(10ms);
  }
  return sys::kInvalidSocket;
}

uint32_t peerUser(sys::SocketHandle s) {
  // The starting value is (uid_t)-1, which is no real user, so a failed lookup cannot pass for an
  // answer.
  uint32_t uid = 0xFFFFFFFF;
  EXPECT_TRUE(sys::loopbackPeerUser(s, &uid));
  return uid;
}

class SocketOwnerTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { sys::setSocketDiagnosticsRefusedForTesting(GetParam()); }
  // The setting is not part of the fixture object, so it has to be undone for the tests that
  // follow.
  void TearDown() override { sys::setSocketDiagnosticsRefusedForTesting(false); }
};

// Both ends of one's own connection, and a listener opened as another user:
// the user is the owner of the socket at the other end.
TEST_P(SocketOwnerTest, ThePeersUserIsTheOwnerOfTheSocketAtTheOtherEnd) {
  const auto nobody = testsupport::nobodyUid();
  if (!nobody) GTEST_SKIP() << "no user nobody here";
  const struct {
    const char* what;
    bool listenerOfNobody;
  } cases[] = {{"one's own listener", false}, {"a listener of nobody", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uint16_t port = 0;
    // The socket is opened inside the call because it takes its owner from the user in force at
    // that moment.
    Owned listener{c.listenerOfNobody
                       ? testsupport::asFileSystemUser(*nobody, [&] { return listenOnLoopback(&port); })
                       : listenOnLoopback(&port)};
    ASSERT_NE(port, 0);
    Owned client{sys::socketOpen(sys::SocketKind::Stream)};
    ASSERT_EQ(sys::socketConnect(client.s, {sys::loopbackAddress(), port}), 0);
    // An accepted socket belongs to whoever accepts it.
    Owned accepted{c.listenerOfNobody
                       ? testsupport::asFileSystemUser(*nobody, [&] { return acceptOne(listener.s); })
                       : acceptOne(listener.s)};
    ASSERT_NE(accepted.s, sys::kInvalidSocket);
    const uint32_t listenerUser = c.listenerOfNobody ? *nobody : static_cast<uint32_t>(getuid());
    // The two ends look at each other: the client sees whoever accepted, while the accepted socket
    // sees the client, which this process opened in both cases.
    EXPECT_EQ(peerUser(client.s), listenerUser);
    EXPECT_EQ(peerUser(accepted.s), static_cast<uint32_t>(getuid()));
    EXPECT_EQ(sys::loopbackPeerIsOwnUser(client.s), !c.listenerOfNobody);
    EXPECT_TRUE(sys::loopbackPeerIsOwnUser(accepted.s));
  }
}

// A client process running as nobody, connected through bash's /dev/tcp.
TEST_P(SocketOwnerTest, AClientProcessOfAnotherUserIsThatUsers) {
  const auto nobody = testsupport::nobodyUid();
  if (!nobody) GTEST_SKIP() << "no user nobody here";
  uint16_t port = 0;
  Owned listener{listenOnLoopback(&port)};
  ASSERT_NE(port, 0);
  // The trailing & makes system() return at once, so a failing runuser shows only as a connection
  // that never arrives. The timed read keeps the client's end open during the lookup.
  const std::string command = "runuser -u nobody -- bash -c 'exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) +
                              "; read -t 10 -u 3 line' >/dev/null 2>&1 &";
  ASSERT_EQ(std::system(command.c_str()), 0);
  Owned accepted{acceptOne(listener.s)};
  if (accepted.s == sys::kInvalidSocket) GTEST_SKIP() << "cannot run as another user here";
  EXPECT_EQ(peerUser(accepted.s), *nobody);
  EXPECT_FALSE(sys::loopbackPeerIsOwnUser(accepted.s));
}

// A socket bound to a port and connected to that same port reaches itself:
// no process is behind it.
TEST_P(SocketOwnerTest, ASocketConnectedToItselfIsNobodysPeer) {
  // The probe only finds a free port number. It is closed before self binds that number, so no
  // listener is there and the connect meets the socket's own end.
  uint16_t port = 0;
  { Owned probe{listenOnLoopback(&port)}; }
  Owned self{sys::socketOpen(sys::SocketKind::Stream)};
  sys::socketSetReuseAddress(self.s, true);
  ASSERT_EQ(sys::socketBind(self.s, {sys::loopbackAddress(), port}), 0);
  ASSERT_EQ(sys::socketConnect(self.s, {sys::loopbackAddress(), port}), 0);
  EXPECT_TRUE(sys::socketIsConnectedToItself(self.s));
  EXPECT_FALSE(sys::loopbackPeerIsOwnUser(self.s));

  // An ordinary connection serves as the counter-check.
  uint16_t other = 0;
  Owned listener{listenOnLoopback(&other)};
  Owned client{sys::socketOpen(sys::SocketKind::Stream)};
  ASSERT_EQ(sys::socketConnect(client.s, {sys::loopbackAddress(), other}), 0);
  EXPECT_FALSE(sys::socketIsConnectedToItself(client.s));
}

TEST_P(SocketOwnerTest, AConnectionThatHasGoneHasNoUser) {
  uint16_t port = 0;
  Owned listener{listenOnLoopback(&port)};
  Owned client{sys::socketOpen(sys::SocketKind::Stream)};
  ASSERT_EQ(sys::socketConnect(client.s, {sys::loopbackAddress(), port}), 0);
  {
    Owned accepted{acceptOne(listener.s)};
    // Linger with a timeout of zero turns the close at the end of this scope into a reset, so the
    // connection vanishes at once instead of passing through the closing states.
    sys::socketSetLinger(accepted.s, true, 0);
  }
  uint32_t uid = 0;
  EXPECT_FALSE(sys::loopbackPeerUser(client.s, &uid));
}

// The parameter is the refused flag: false becomes "OneSocketAsked" and true "TableRead" in the
// test names.
INSTANTIATE_TEST_SUITE_P(Lookups, SocketOwnerTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "TableRead" : "OneSocketAsked"; });

}  // namespace
