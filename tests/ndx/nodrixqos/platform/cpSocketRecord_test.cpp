/*
 * Exercises the socket operations against real loopback sockets, first as functions on a plain
 * record and then through the counted wrapper class. A record owns at most one socket and also
 * keeps its kind, slot, blocking mode and remote address. Operations return a status and pass byte
 * counts and new records through output parameters. Both ends of a connection mostly live on one
 * thread, so a test connects first and accepts afterwards.
 */
#include "ndx/nodrixqos/platform/cpSocketRecord.h"

#include <gtest/gtest.h>

#include <string>

#include "ndx/nodrixqos/CNdx.h"
#include "ndx/nodrixqos/core/tvSmartPtr.h"
#include "ndx/nodrixqos/platform/cpCSocket.h"
#include "tests/support/LoopbackPeer.h"

namespace {

using testsupport::LoopbackListener;
using testsupport::PeerSocket;

// Only some error codes have a status of their own, and the rest become ST_CP_FAIL. That includes
// 0, so a call that failed without leaving an error code is still reported as a failure.
TEST(SocketRecord, ErrorsMapToTheirStatus) {
  struct Row {
    int wsa;
    tvStatus status;
  };
  for (Row r : {Row{10035, ST_CP_WOULDBLOCK}, Row{10036, ST_CP_INPROGRESS}, Row{10037, ST_CP_ALREADY},
                Row{10038, ST_CP_NOTSOCK}, Row{10055, ST_CP_NOBUFS}, Row{10061, ST_CP_REFUSED},
                Row{10054, ST_CP_FAIL}, Row{10065, ST_CP_FAIL}, Row{0, ST_CP_FAIL}}) {
    EXPECT_EQ(cpMapSocketError(r.wsa), r.status) << r.wsa;
  }
}

// The record pointer is both input and output. Null makes a new record, a record with an open
// socket is refused and left unchanged, and a record without one gets a new socket of the
// requested kind and slot -1.
TEST(SocketRecord, CreateRefusesARecordThatHoldsASocketAndReusesOneThatDoesNot) {
  cpSocketRecord* record = nullptr;
  ASSERT_EQ(cpSocketCreate(&record, kSocketKindStream), ST_CP_OK);
  ASSERT_NE(record, nullptr);
  cpSocketRecord* before = record;
  const sys::SocketHandle handle = record->socket;
  EXPECT_EQ(cpSocketCreate(&record, kSocketKindStream), ST_CP_EXISTS);
  EXPECT_EQ(record, before);
  EXPECT_EQ(record->socket, handle);

  // Only the handle is closed here, so the record itself survives. The field is then set to
  // invalid by hand, because that value is what marks the record as free for reuse.
  sys::socketClose(record->socket);
  record->socket = sys::kInvalidSocket;
  EXPECT_EQ(cpSocketCreate(&record, kSocketKindDatagram), ST_CP_OK);
  EXPECT_EQ(record, before) << "a record without a socket is reused";
  EXPECT_NE(record->socket, sys::kInvalidSocket);
  EXPECT_EQ(record->kind, kSocketKindDatagram);
  EXPECT_EQ(record->slot, -1);
  EXPECT_EQ(cpSocketClose(record), ST_CP_OK);
}

// The connection is accepted before the record is closed, so the peer holds an established
// connection and can observe how it ends.
TEST(SocketRecord, ClosingAStreamSocketResetsTheConnectionAtOnce) {
  LoopbackListener listener;
  cpSocketRecord* record = nullptr;
  ASSERT_EQ(cpSocketCreate(&record, kSocketKindStream), ST_CP_OK);
  ASSERT_EQ(cpSocketConnect(record, listener.address()), ST_CP_OK);
  EXPECT_EQ(record->address, listener.address()) << "the record keeps the connect target";
  PeerSocket peer = listener.accept();
  ASSERT_TRUE(peer.valid());
  cpSocketClose(record);

  // Linger on with time 0: the peer sees a reset, not an orderly end.
  char byte;
  int n = -2;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The reset may not have reached the peer yet, in which case a non-blocking receive reports that
  // it would block. The loop tries again until another result comes, and the deadline keeps a
  // missing reset from hanging the test.
  do {
    n = sys::socketRecv(peer.handle(), &byte, 1);
  } while (n < 0 && sys::lastSocketError() == sys::kWsaWouldBlock && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(n, sys::kSocketError);
  EXPECT_EQ(sys::lastSocketError(), sys::kWsaConnReset);
}

// Data sent before the peer closed is still delivered, so the first receive returns all 3 bytes.
// The next one finds the end of the stream, which gives ST_CP_FAIL with a count of 0, so callers
// do not have to treat an empty success as the end.
TEST(SocketRecord, ReceiveReportsAClosedPeerAsFailure) {
  LoopbackListener listener;
  cpSocketRecord* record = nullptr;
  ASSERT_EQ(cpSocketCreate(&record, kSocketKindStream), ST_CP_OK);
  ASSERT_EQ(cpSocketConnect(record, listener.address()), ST_CP_OK);
  PeerSocket peer = listener.accept();
  ASSERT_TRUE(peer.sendAll("bye"));
  peer.close();

  char buffer[16];
  int32_t got = -1;
  EXPECT_EQ(cpSocketReceive(record, buffer, sizeof buffer, &got), ST_CP_OK);
  EXPECT_EQ(got, 3);
  EXPECT_EQ(cpSocketReceive(record, buffer, sizeof buffer, &got), ST_CP_FAIL);
  EXPECT_EQ(got, 0);
  cpSocketClose(record);
}

TEST(SocketRecord, NonBlockingOperationsReportWouldBlock) {
  LoopbackListener listener;
  cpSocketRecord* record = nullptr;
  ASSERT_EQ(cpSocketCreate(&record, kSocketKindStream), ST_CP_OK);
  // The argument 0 turns blocking off, and the record remembers this as nonBlocking.
  ASSERT_EQ(cpSocketSetBlocking(record, 0), ST_CP_OK);
  EXPECT_TRUE(record->nonBlocking);
  const tvStatus connect = cpSocketConnect(record, listener.address());
  // On loopback a non-blocking connect may finish at once or still be under way, and both are
  // correct.
  EXPECT_TRUE(connect == ST_CP_OK || connect == ST_CP_WOULDBLOCK) << std::hex << connect;
  PeerSocket peer = listener.accept();
  ASSERT_TRUE(peer.valid());
  char buffer[4];
  int32_t got = -1;
  // The peer has sent nothing and the connection is open, so the receive must return at once
  // instead of waiting.
  EXPECT_EQ(cpSocketReceive(record, buffer, sizeof buffer, &got), ST_CP_WOULDBLOCK);
  cpSocketClose(record);
}

// A null record and a record without a socket are told apart: sending on the first gives
// ST_CP_NOSOCKET, on the second ST_CP_NOTSOCK.
TEST(SocketRecord, MissingRecordsAndSocketsAreReported) {
  char buffer[4];
  int32_t n = -1;
  EXPECT_EQ(cpSocketSendTo(nullptr, "x", 1, &n, {}), ST_CP_NOSOCKET);
  cpSocketRecord empty;
  EXPECT_EQ(cpSocketSendTo(&empty, "x", 1, &n, {}), ST_CP_NOTSOCK);
  EXPECT_EQ(cpSocketReceiveFrom(&empty, buffer, 4, &n, nullptr), ST_CP_NOTSOCK);
  EXPECT_EQ(cpSocketSend(nullptr, "x", 1, &n), ST_CP_NOSOCKET);
  EXPECT_EQ(cpSocketEnableBroadcast(&empty, 1), ST_CP_FAIL);
  // The 7 shows that the output is written even when the call fails, since it has to come back as
  // -1.
  int32_t slot = 7;
  EXPECT_EQ(cpSocketUnregister(nullptr, &empty, &slot), ST_CP_FAIL) << "never registered";
  EXPECT_EQ(slot, -1);
}

TEST(SocketRecord, StartupAndCleanupSucceed) {
  EXPECT_EQ(cpSocketStartup(), ST_NW_OK);
  EXPECT_EQ(cpSocketCleanup(), ST_NW_OK);
}

TEST(SocketRecord, LookupOfALiteralAddressGivesThatAddress) {
  uint32_t address = 0;
  EXPECT_EQ(cpResolveHost("127.0.0.1", &address), ST_CP_OK);
  EXPECT_EQ(address, sys::loopbackAddress());
  std::vector<uint32_t> all;
  EXPECT_EQ(cpResolveHostAll("", &all), ST_CP_FAIL);
  EXPECT_TRUE(all.empty());
}

// cpCSocket is the counted wrapper over the same operations.
TEST(Socket, StreamExchangeThroughTheCountedSocket) {
  CNdx::RegisterClasses();
  tvSmartPtr<cpCSocket> server;
  tvSmartPtr<cpCSocket> client;
  ASSERT_TRUE(server.CreateInstance(CID_cpCSocket));
  ASSERT_TRUE(client.CreateInstance(CID_cpCSocket));
  ASSERT_EQ(server->Create(kSocketKindStream), ST_CP_OK);
  // Port 0 lets the system choose a free port, so the real address has to be read back with
  // socketGetSockName before the client can connect.
  ASSERT_EQ(server->Bind({sys::loopbackAddress(), 0}), ST_CP_OK);
  ASSERT_EQ(server->Listen(), ST_CP_OK);
  sys::SocketAddress at;
  sys::socketGetSockName(server->Record()->socket, &at);

  ASSERT_EQ(client->Create(kSocketKindStream), ST_CP_OK);
  // The blocking connect returns before Accept is called, because the system completes the
  // connection in the listening socket's queue. One thread can therefore play both sides.
  ASSERT_EQ(client->Connect(at), ST_CP_OK);
  // Accept creates this record because the pointer starts as null. No counted socket owns it, so
  // the test closes it itself at the end.
  cpSocketRecord* accepted = nullptr;
  sys::SocketAddress peer;
  ASSERT_EQ(server->Accept(&accepted, &peer), ST_CP_OK);
  sys::SocketAddress clientSide;
  sys::socketGetSockName(client->Record()->socket, &clientSide);
  // The client's own local address must match both the address Accept reports and the one stored
  // in the accepted record.
  EXPECT_EQ(peer, clientSide);
  EXPECT_EQ(accepted->address, clientSide);

  int32_t n = 0;
  EXPECT_EQ(client->Send("ping", 4, &n), ST_CP_OK);
  EXPECT_EQ(n, 4);
  char buffer[8] = {};
  EXPECT_EQ(cpSocketReceive(accepted, buffer, sizeof buffer, &n), ST_CP_OK);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), "ping");
  EXPECT_EQ(client->Nothing(), ST_CP_OK);
  EXPECT_EQ(client->Close(), ST_CP_OK);
  EXPECT_EQ(client->Close(), ST_CP_NOSOCKET) << "the record is gone";
  cpSocketClose(accepted);
}

// The sender is bound as well, so its address is known beforehand and can be compared with the
// source that ReceiveFrom reports.
TEST(Socket, DatagramsReportTheirSource) {
  CNdx::RegisterClasses();
  tvSmartPtr<cpCSocket> a;
  tvSmartPtr<cpCSocket> b;
  ASSERT_TRUE(a.CreateInstance(CID_cpCSocket));
  ASSERT_TRUE(b.CreateInstance(CID_cpCSocket));
  ASSERT_EQ(a->Create(kSocketKindDatagram), ST_CP_OK);
  ASSERT_EQ(b->Create(kSocketKindDatagram), ST_CP_OK);
  ASSERT_EQ(a->Bind({sys::loopbackAddress(), 0}), ST_CP_OK);
  ASSERT_EQ(b->Bind({sys::loopbackAddress(), 0}), ST_CP_OK);
  sys::SocketAddress aAt, bAt;
  sys::socketGetSockName(a->Record()->socket, &aAt);
  sys::socketGetSockName(b->Record()->socket, &bAt);
  EXPECT_EQ(b->EnableBroadcast(0), ST_CP_OK);
  EXPECT_EQ(b->EnableBroadcast(1), ST_CP_FAIL);

  int32_t n = 0;
  ASSERT_EQ(b->SendTo("dgram", 5, &n, aAt), ST_CP_OK);
  char buffer[16] = {};
  sys::SocketAddress from;
  ASSERT_EQ(a->ReceiveFrom(buffer, sizeof buffer, &n, &from), ST_CP_OK);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), "dgram");
  EXPECT_EQ(from, bAt);
}

// A blocking connect waits for the outcome, so the refusal comes back as the result of the call
// itself, with the status that error 10061 maps to.
TEST(Socket, ABlockingConnectToAClosedPortIsRefused) {
  CNdx::RegisterClasses();
  tvSmartPtr<cpCSocket> s;
  ASSERT_TRUE(s.CreateInstance(CID_cpCSocket));
  ASSERT_EQ(s->Create(kSocketKindStream), ST_CP_OK);
  EXPECT_EQ(s->Connect(testsupport::closedLoopbackPort()), ST_CP_REFUSED);
}

}  // namespace
