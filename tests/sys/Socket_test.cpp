/*
 * Checks the socket layer, above all how readiness on a socket turns into messages for a target on
 * a message loop. Most tests use a connected loopback pair: the server end creates a condition
 * with plain blocking calls, and the test then pumps the loop and compares the messages with what
 * it expects. An event is posted once and comes again only after the matching call or a new
 * registration, so the order of receive, send and pump matters. One test runs the loop on a worker
 * instead, and the last ones cover error numbers, datagrams and host lookup.
 */
#include "sys/Socket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "sys/MessageLoop.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kSocketMessage = sys::kWmUser + 10;

// A readiness message taken apart: the FD_ code and the error that came with it.
struct Event {
  uint32_t event;
  int error;
};

// Collects readiness messages; the test drives the loop itself.
class SocketEvents : public sys::MessageTarget {
 public:
  explicit SocketEvents(std::shared_ptr<sys::MessageLoop> loop) : sys::MessageTarget(loop), loop_(loop) {}

  // Runs only inside pump(), on the thread that also reads events_, so the queue needs no lock.
  intptr_t procedure(uint32_t message, uintptr_t, intptr_t lParam) override {
    if (message == kSocketMessage) events_.push_back({sys::selectEvent(lParam), sys::selectError(lParam)});
    return 0;
  }

  // Runs the loop until an event arrives (at most 5 s); returns it, or event 0.
  Event next() {
    // Each pump lasts its full 50 ms even if an event arrives early. Several may therefore queue
    // up; the first is returned and the rest wait for the next call.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (events_.empty() && std::chrono::steady_clock::now() < deadline) pump(50ms);
    if (events_.empty()) return {0, 0};
    Event e = events_.front();
    events_.pop_front();
    return e;
  }

  // Runs the loop for a while and returns everything that arrived.
  std::deque<Event> drain(std::chrono::milliseconds d = 100ms) {
    pump(d);
    // Events left over from an earlier next() are returned too, so an empty result means nothing
    // was pending at all.
    return std::exchange(events_, {});
  }

 private:
  void pump(std::chrono::milliseconds d) {
    // The timer ends the run by posting a quit. It repeats, so it is killed afterwards; left
    // alive, it would cut later pumps short.
    uint32_t id = loop_->setTimer(static_cast<uint32_t>(d.count()), [this] { loop_->postQuit(0); });
    loop_->run();
    loop_->killTimer(id);
  }

  std::shared_ptr<sys::MessageLoop> loop_;
  std::deque<Event> events_;
};

struct Listener {
  sys::SocketHandle socket = sys::socketOpen(sys::SocketKind::Stream);
  // Port 0 asks the system for a free port; the constructor replaces it with the real one, which
  // clients connect to.
  sys::SocketAddress address{sys::loopbackAddress(), 0};
  Listener() {
    EXPECT_EQ(sys::socketBind(socket, address), 0);
    EXPECT_EQ(sys::socketListen(socket, 5), 0);
    sys::socketGetSockName(socket, &address);
  }
  ~Listener() { sys::socketClose(socket); }
};

// A connected pair: `client` non-blocking and registered, `server` blocking.
struct ConnectedPair {
  // Declared first because events is built from it; members are destroyed in reverse, so the loop
  // also goes last.
  std::shared_ptr<sys::MessageLoop> loop = std::make_shared<sys::MessageLoop>();
  SocketEvents events{loop};
  Listener listener;
  sys::SocketHandle client = sys::socketOpen(sys::SocketKind::Stream);
  sys::SocketHandle server = sys::kInvalidSocket;

  ConnectedPair() {
    sys::socketSetNonBlocking(client, true);
    // Registered before connecting, so that the outcome of the connect cannot be missed.
    sys::selectSocketEvents(client, &events, kSocketMessage,
                            sys::FD_READ | sys::FD_WRITE | sys::FD_CONNECT | sys::FD_CLOSE);
    // A loopback connect may finish at once or still be under way; both are fine, but another
    // error is not.
    if (sys::socketConnect(client, listener.address) != 0) {
      EXPECT_EQ(sys::lastSocketError(), sys::kWsaWouldBlock);
    }
    // The listener is blocking, so this waits until the client's connection is there.
    server = sys::socketAccept(listener.socket, nullptr);
    Event connected = events.next();
    EXPECT_EQ(connected.event, sys::FD_CONNECT);
    EXPECT_EQ(connected.error, 0);
    // Taking the connect and the first write event here gives each test an empty queue to start
    // from.
    EXPECT_EQ(events.next().event, sys::FD_WRITE);
  }
  ~ConnectedPair() {
    sys::socketClose(client);
    // A test that closes the server itself sets it to kInvalidSocket, which prevents a second
    // close.
    if (server != sys::kInvalidSocket) sys::socketClose(server);
  }
};

TEST(SocketReadiness, ConnectToAClosedPortReportsRefused) {
  sys::SocketAddress closed;
  {
    Listener l;  // take a free port, then close it
    // The address is copied out because the port must still be known after the listener has
    // closed.
    closed = l.address;
  }
  auto loop = std::make_shared<sys::MessageLoop>();
  SocketEvents events(loop);
  sys::SocketHandle s = sys::socketOpen(sys::SocketKind::Stream);
  sys::socketSetNonBlocking(s, true);
  sys::selectSocketEvents(s, &events, kSocketMessage, sys::FD_CONNECT | sys::FD_READ | sys::FD_WRITE | sys::FD_CLOSE);
  // The call itself only says "would block"; the refusal arrives later as the error of FD_CONNECT.
  EXPECT_EQ(sys::socketConnect(s, closed), sys::kSocketError);
  EXPECT_EQ(sys::lastSocketError(), sys::kWsaWouldBlock);

  Event e = events.next();
  EXPECT_EQ(e.event, sys::FD_CONNECT);
  EXPECT_EQ(e.error, sys::kWsaConnRefused);
  EXPECT_TRUE(events.drain().empty());  // nothing else follows a failed connect
  sys::socketClose(s);
}

TEST(SocketReadiness, PeerBytesPostOneReadUntilTheSocketIsRead) {
  ConnectedPair p;
  ASSERT_EQ(sys::socketSend(p.server, "hello", 5), 5);
  EXPECT_EQ(p.events.next().event, sys::FD_READ);
  ASSERT_EQ(sys::socketSend(p.server, "again", 5), 5);
  EXPECT_TRUE(p.events.drain().empty()) << "no second FD_READ before the socket was read";

  char buf[64];
  // Ten bytes are waiting by now. Reading four allows the next FD_READ, which comes at once
  // because six remain, and the second receive takes exactly those.
  EXPECT_EQ(sys::socketRecv(p.client, buf, 4), 4);  // leaves bytes behind
  EXPECT_EQ(p.events.next().event, sys::FD_READ);
  EXPECT_EQ(sys::socketRecv(p.client, buf, sizeof buf), 6);
  EXPECT_TRUE(p.events.drain().empty());
  ASSERT_EQ(sys::socketSend(p.server, "x", 1), 1);
  EXPECT_EQ(p.events.next().event, sys::FD_READ);
}

TEST(SocketReadiness, PeerCloseIsPostedAfterTheLastByteIsRead) {
  ConnectedPair p;
  ASSERT_EQ(sys::socketSend(p.server, "tail", 4), 4);
  // The close follows directly on the data, so the end of the stream is already on its way while
  // the four bytes are still unread.
  sys::socketClose(p.server);
  p.server = sys::kInvalidSocket;

  EXPECT_EQ(p.events.next().event, sys::FD_READ);
  EXPECT_TRUE(p.events.drain().empty()) << "FD_CLOSE must wait for the unread bytes";
  char buf[16];
  EXPECT_EQ(sys::socketRecv(p.client, buf, sizeof buf), 4);
  Event e = p.events.next();
  EXPECT_EQ(e.event, sys::FD_CLOSE);
  // After FD_CLOSE the socket gives 0, the normal end of a stream, rather than an error.
  EXPECT_EQ(sys::socketRecv(p.client, buf, sizeof buf), 0);
  EXPECT_TRUE(p.events.drain().empty()) << "FD_CLOSE is posted once";
}

TEST(SocketReadiness, ReArmPostsReadinessThatStillHolds) {
  ConnectedPair p;
  ASSERT_EQ(sys::socketSend(p.server, "data", 4), 4);
  EXPECT_EQ(p.events.next().event, sys::FD_READ);
  // The owner chose not to read (throttled). Nothing comes by itself ...
  EXPECT_TRUE(p.events.drain().empty());
  // ... until it re-arms: unread data and room to write are both reported again.
  sys::selectSocketEvents(p.client, &p.events, kSocketMessage, sys::FD_READ | sys::FD_WRITE | sys::FD_CLOSE);
  auto again = p.events.drain();
  // No byte moved since the drain, so both events come from the new registration alone, read
  // before write.
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].event, sys::FD_READ);
  EXPECT_EQ(again[1].event, sys::FD_WRITE);
}

TEST(SocketReadiness, WriteIsPostedAgainOnlyAfterASendWouldBlock) {
  ConnectedPair p;
  std::vector<char> chunk(64 * 1024, 'x');
  int rc;
  // Nobody reads at the other end, so the send and receive buffers fill up until a send fails. The
  // error is checked before any other socket call can replace it.
  while ((rc = sys::socketSend(p.client, chunk.data(), static_cast<int>(chunk.size()))) > 0) {
  }
  ASSERT_EQ(sys::lastSocketError(), sys::kWsaWouldBlock);
  EXPECT_TRUE(p.events.drain(50ms).empty());

  // The peer drains everything: room appears, FD_WRITE follows.
  std::thread reader([&] {
    char buf[65536];
    sys::SocketAddress ignored;
    (void)ignored;
    // Ends when the client is closed below, which makes the receive return 0 or an error.
    while (sys::socketRecv(p.server, buf, sizeof buf) > 0) {
    }
  });
  EXPECT_EQ(p.events.next().event, sys::FD_WRITE);
  // This must come before the join, since the reader would otherwise wait for more bytes for ever.
  sys::socketClose(p.client);
  p.client = sys::socketOpen(sys::SocketKind::Stream);  // the destructor closes something valid
  reader.join();
}

TEST(SocketReadiness, AcceptIsPostedForEachWaitingConnection) {
  auto loop = std::make_shared<sys::MessageLoop>();
  SocketEvents events(loop);
  Listener l;
  sys::socketSetNonBlocking(l.socket, true);
  sys::selectSocketEvents(l.socket, &events, kSocketMessage, sys::FD_ACCEPT);

  sys::SocketHandle a = sys::socketOpen(sys::SocketKind::Stream);
  sys::SocketHandle b = sys::socketOpen(sys::SocketKind::Stream);
  // The system completes both connects from the listen queue, so two connections are waiting
  // before the first accept.
  ASSERT_EQ(sys::socketConnect(a, l.address), 0);
  ASSERT_EQ(sys::socketConnect(b, l.address), 0);

  EXPECT_EQ(events.next().event, sys::FD_ACCEPT);
  sys::SocketAddress peer;
  sys::SocketHandle first = sys::socketAccept(l.socket, &peer);
  ASSERT_NE(first, sys::kInvalidSocket);
  EXPECT_EQ(peer.address, sys::loopbackAddress());
  // The first accept allows a new FD_ACCEPT, and the second connection, still in the queue,
  // triggers it.
  EXPECT_EQ(events.next().event, sys::FD_ACCEPT);
  sys::SocketHandle second = sys::socketAccept(l.socket, nullptr);
  ASSERT_NE(second, sys::kInvalidSocket);
  for (sys::SocketHandle s : {a, b, first, second}) sys::socketClose(s);
}

TEST(SocketReadiness, UnregisteredSocketPostsNothing) {
  ConnectedPair p;
  // Message 0 with an empty event mask cancels the registration; the bytes sent next must then go
  // unannounced.
  sys::selectSocketEvents(p.client, &p.events, 0, 0);
  ASSERT_EQ(sys::socketSend(p.server, "late", 4), 4);
  EXPECT_TRUE(p.events.drain().empty());
}

// The library opens connections from the host's thread (under its lock) while
// the worker's loop waits for readiness: every connect made that way must still
// be reported once, as connected, and not as closed.
TEST(SocketReadiness, ConnectsMadeOffTheLoopThreadAreEachReportedConnected) {
  // Unlike SocketEvents, this target is called on the worker while the test thread reads its list,
  // hence the mutex and the condition variable.
  struct Recorder : sys::MessageTarget {
    explicit Recorder(std::shared_ptr<sys::MessageLoop> loop) : sys::MessageTarget(std::move(loop)) {}
    intptr_t procedure(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
      if (message != kSocketMessage) return 0;
      {
        std::lock_guard guard(mutex);
        events.push_back({static_cast<sys::SocketHandle>(wParam), {sys::selectEvent(lParam), sys::selectError(lParam)}});
      }
      changed.notify_all();
      return 0;
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<sys::SocketHandle, Event>> events;
  };

  std::promise<std::shared_ptr<sys::MessageLoop>> started;
  std::unique_ptr<Recorder> recorder;
  std::thread worker([&] {
    std::shared_ptr<sys::MessageLoop> loop = sys::MessageLoop::current();
    recorder = std::make_unique<Recorder>(loop);
    // The recorder is stored before the promise is set, so the test thread can use it as soon as
    // get() returns.
    started.set_value(loop);
    loop->run();
  });
  std::shared_ptr<sys::MessageLoop> loop = started.get_future().get();

  Listener listener;
  for (int i = 0; i < 200; ++i) {
    sys::SocketHandle client = sys::socketOpen(sys::SocketKind::Stream);
    sys::socketSetNonBlocking(client, true);
    sys::selectSocketEvents(client, recorder.get(), kSocketMessage,
                            sys::FD_READ | sys::FD_WRITE | sys::FD_CONNECT | sys::FD_CLOSE);
    // The result is left unchecked because the connect may finish at once or later; the messages
    // decide.
    sys::socketConnect(client, listener.address);
    sys::SocketHandle server = sys::socketAccept(listener.socket, nullptr);
    {
      std::unique_lock guard(recorder->mutex);
      const bool reported = recorder->changed.wait_for(guard, 5s, [&] {
        for (const auto& [socket, event] : recorder->events) {
          // FD_WRITE is the last event expected, so once it is there the whole sequence for this
          // socket can be compared.
          if (socket == client && event.event == sys::FD_WRITE) return true;
        }
        return false;
      });
      EXPECT_TRUE(reported) << "connect " << i;
      std::vector<uint32_t> seen;
      for (const auto& [socket, event] : recorder->events) {
        if (socket == client) seen.push_back(event.event);
      }
      // An exact match also catches a connect reported twice, in the wrong order, or together with
      // FD_CLOSE.
      EXPECT_EQ(seen, (std::vector<uint32_t>{sys::FD_CONNECT, sys::FD_WRITE})) << "connect " << i;
      // The next round may get the same handle number again, and old entries would then count as
      // its own.
      recorder->events.clear();
    }
    sys::socketClose(client);
    sys::socketClose(server);
    // Leaving the loop rather than the function keeps the quit and the join below; destroying a
    // thread that was not joined would end the program.
    if (::testing::Test::HasFailure()) break;
  }
  loop->postQuit();
  worker.join();
  // Released after the join, when the worker can no longer be inside its procedure.
  recorder.reset();
}

TEST(SocketCalls, ErrorsCarryWindowsSocketsNumbers) {
  char buf[4];
  // A number that belongs to no open handle must give the same error as a handle that is not a
  // socket.
  EXPECT_EQ(sys::socketRecv(987654, buf, sizeof buf), sys::kSocketError);
  EXPECT_EQ(sys::lastSocketError(), sys::kWsaNotSocket);

  sys::SocketHandle s = sys::socketOpen(sys::SocketKind::Stream);
  sys::socketSetNonBlocking(s, true);
  // The socket is non-blocking, yet the missing connection has to be reported rather than "would
  // block".
  EXPECT_EQ(sys::socketRecv(s, buf, sizeof buf), sys::kSocketError);
  EXPECT_EQ(sys::lastSocketError(), sys::kWsaNotConnected);
  sys::socketClose(s);

  EXPECT_EQ(sys::socketErrorFromErrno(ECONNREFUSED), sys::kWsaConnRefused);
  // A non-blocking connect under way gives EINPROGRESS, which callers here meet as "would block".
  EXPECT_EQ(sys::socketErrorFromErrno(EINPROGRESS), sys::kWsaWouldBlock);
  EXPECT_EQ(sys::socketErrorFromErrno(ENOBUFS), sys::kWsaNoBuffers);
}

TEST(SocketCalls, DatagramsTravelWithTheirSourceAddress) {
  sys::SocketHandle rx = sys::socketOpen(sys::SocketKind::Datagram);
  sys::SocketHandle tx = sys::socketOpen(sys::SocketKind::Datagram);
  sys::SocketAddress at{sys::loopbackAddress(), 0};
  ASSERT_EQ(sys::socketBind(rx, at), 0);
  // Replaces port 0 with the port the system chose, so that the address can serve as the
  // destination.
  sys::socketGetSockName(rx, &at);
  ASSERT_EQ(sys::socketSendTo(tx, "ping", 4, at), 4);
  char buf[8];
  sys::SocketAddress from;
  ASSERT_EQ(sys::socketRecvFrom(rx, buf, sizeof buf, &from), 4);
  // The sender was never bound, so the system picks its port and only the address can be
  // predicted.
  EXPECT_EQ(from.address, sys::loopbackAddress());
  sys::socketClose(rx);
  sys::socketClose(tx);
}

TEST(HostLookup, ResolvesDottedAddressesAndRefusesEmptyNames) {
  std::vector<uint32_t> addresses;
  ASSERT_TRUE(sys::resolveHostIPv4("127.0.0.1", addresses));
  ASSERT_EQ(addresses.size(), 1u);
  EXPECT_EQ(addresses[0], sys::loopbackAddress());
  EXPECT_EQ(sys::formatIPv4(addresses[0]), "127.0.0.1");
  EXPECT_FALSE(sys::resolveHostIPv4("", addresses));
  // The .invalid domain is reserved and never resolves, so this does not depend on the network's
  // names.
  EXPECT_FALSE(sys::resolveHostIPv4("no-such-host.invalid", addresses));
}

}  // namespace
