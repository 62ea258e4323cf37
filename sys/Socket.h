// Socket calls in the manner of Windows Sockets: plain functions on a socket
// handle, a per-thread last error with the Windows Sockets error numbers, and
// asynchronous readiness messages posted to a MessageTarget.
//
// Readiness (selectSocketEvents) follows the asynchronous-select rules:
//  - FD_READ is posted when data arrives and again after a receive call that may
//    have left data behind; never twice before the socket was read.
//  - FD_WRITE is posted once the socket is connected, and after a send that would
//    have blocked, when room is available again.
//  - FD_CONNECT is posted when a connect finishes, with 0 or the error
//    (kWsaConnRefused, kWsaHostUnreach, kWsaTimedOut ...).
//  - FD_CLOSE is posted once, when the peer closed and every byte it sent has been
//    read, or when the connection was reset.
//  - FD_ACCEPT is posted when a connection waits, and again after each accept.
//  - Calling selectSocketEvents again re-arms: readiness that still holds is posted
//    again. An event mask of 0 stops all messages.
// The message carries wParam = socket handle, lParam = makeSelectParam(event, error).
//
// Sockets are used on one thread at a time (the library's worker thread).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sys {

class MessageTarget;

using SocketHandle = int;
inline constexpr SocketHandle kInvalidSocket = -1;
inline constexpr int kSocketError = -1;

enum class SocketKind { Stream = 0, Datagram = 1 };

// An IPv4 address record: the address in network byte order, the port in host order.
struct SocketAddress {
  uint32_t address = 0;
  uint16_t port = 0;
  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

// Windows Sockets error numbers, as returned by lastSocketError().
inline constexpr int kWsaInterrupted = 10004;
inline constexpr int kWsaAccess = 10013;
inline constexpr int kWsaFault = 10014;
inline constexpr int kWsaInvalidArgument = 10022;
inline constexpr int kWsaTooManySockets = 10024;
inline constexpr int kWsaWouldBlock = 10035;
inline constexpr int kWsaInProgress = 10036;
inline constexpr int kWsaAlready = 10037;
inline constexpr int kWsaNotSocket = 10038;
inline constexpr int kWsaMessageSize = 10040;
inline constexpr int kWsaAddressFamily = 10047;
inline constexpr int kWsaAddressInUse = 10048;
inline constexpr int kWsaAddressNotAvailable = 10049;
inline constexpr int kWsaNetDown = 10050;
inline constexpr int kWsaNetUnreach = 10051;
inline constexpr int kWsaConnAborted = 10053;
inline constexpr int kWsaConnReset = 10054;
inline constexpr int kWsaNoBuffers = 10055;
inline constexpr int kWsaIsConnected = 10056;
inline constexpr int kWsaNotConnected = 10057;
inline constexpr int kWsaShutdown = 10058;
inline constexpr int kWsaTimedOut = 10060;
inline constexpr int kWsaConnRefused = 10061;
inline constexpr int kWsaHostUnreach = 10065;

// Readiness events (bit values of the event mask and of the message's low word).
inline constexpr uint32_t FD_READ = 0x01;
inline constexpr uint32_t FD_WRITE = 0x02;
inline constexpr uint32_t FD_OOB = 0x04;
inline constexpr uint32_t FD_ACCEPT = 0x08;
inline constexpr uint32_t FD_CONNECT = 0x10;
inline constexpr uint32_t FD_CLOSE = 0x20;

inline constexpr intptr_t makeSelectParam(uint32_t event, int error) {
  return static_cast<intptr_t>((static_cast<uint32_t>(error) << 16) | (event & 0xFFFF));
}
inline constexpr uint32_t selectEvent(intptr_t lParam) { return static_cast<uint32_t>(lParam) & 0xFFFF; }
inline constexpr int selectError(intptr_t lParam) { return static_cast<int>((static_cast<uint32_t>(lParam) >> 16) & 0xFFFF); }

// The Windows Sockets number of the calling thread's last failed socket call.
int lastSocketError();
// The Windows Sockets number for an errno value (connect-time meaning: EINPROGRESS
// is would-block).
int socketErrorFromErrno(int err);

// Socket calls. Failures return kSocketError (or kInvalidSocket) and set the last
// error. New sockets are close-on-exec.
SocketHandle socketOpen(SocketKind kind);
int socketClose(SocketHandle s);
int socketSetNonBlocking(SocketHandle s, bool nonBlocking);
int socketSetLinger(SocketHandle s, bool on, int seconds);
int socketSetReuseAddress(SocketHandle s, bool on);
int socketSetBroadcast(SocketHandle s, bool on);
// A non-blocking connect that cannot finish at once fails with kWsaWouldBlock;
// FD_CONNECT tells the outcome.
int socketConnect(SocketHandle s, const SocketAddress& to);
int socketBind(SocketHandle s, const SocketAddress& at);
int socketListen(SocketHandle s, int backlog);
SocketHandle socketAccept(SocketHandle s, SocketAddress* peer);
// Returns the bytes sent, or kSocketError.
int socketSend(SocketHandle s, const void* data, int length);
// Returns the bytes received, 0 when the peer closed, or kSocketError.
int socketRecv(SocketHandle s, void* buffer, int size);
int socketSendTo(SocketHandle s, const void* data, int length, const SocketAddress& to);
int socketRecvFrom(SocketHandle s, void* buffer, int size, SocketAddress* from);
int socketGetPeerName(SocketHandle s, SocketAddress* peer);
int socketGetSockName(SocketHandle s, SocketAddress* local);
// Bytes waiting to be read, or -1.
int socketPendingBytes(SocketHandle s);

// Asks for readiness messages for the socket (see the top of this file). The socket
// should be non-blocking. Returns 0 or kSocketError.
int selectSocketEvents(SocketHandle s, MessageTarget* target, uint32_t message, uint32_t events);

// Every IPv4 address of a host name or dotted address, in resolver order (network
// byte order). False when the lookup fails or yields none. Blocks while resolving.
bool resolveHostIPv4(const std::string& host, std::vector<uint32_t>& addresses);

// Address helpers: "a.b.c.d" to a network-order address (false when not an IPv4
// literal), and back.
bool parseIPv4(const std::string& text, uint32_t* address);
std::string formatIPv4(uint32_t address);
// 127.0.0.1 in network byte order.
uint32_t loopbackAddress();

}  // namespace sys
