/*
 * Provides IPv4 TCP and UDP sockets with Windows-style error numbers and select-style readiness
 * messages on top of epoll. selectSocketEvents registers a socket with a message loop; each epoll
 * edge then reaches handleSocketReadiness, which turns it into FD_ messages queued for the target.
 * The owner answers with accept, receive or send calls, and these re-arm or repost the next
 * message. A table of per-socket state under one mutex ties the two sides together, so sockets
 * must be opened, accepted and closed through these functions to keep it in step. Socket calls
 * that can block run before the mutex is taken.
 */
#include "sys/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "sys/MessageLoop.h"
#include "sys/detail/LoopInternal.h"

namespace sys {
namespace {

// One value per thread, written on failure only: a successful call leaves the earlier error in
// place, so it means something only right after a call that failed.
thread_local int t_lastError = 0;

// What the asynchronous-select emulation knows about one socket.
struct SocketState {
  // Decides how an edge is read: Idle and Failed ignore it, Connecting takes it as the connect's
  // outcome, and the others map it to their own FD_ messages.
  enum class Phase { Idle, Connecting, Connected, Listening, Failed, Datagram };

  // Tells apart successive sockets that were given the same descriptor number; it is part of the
  // epoll key, so an edge for a closed socket is not credited to its successor.
  uint32_t generation = 0;
  Phase phase = Phase::Idle;

  // Registration (loop empty when not registered).
  std::shared_ptr<MessageLoop> loop;
  // Messages carry the target's id, not a pointer to it.
  uint64_t target = 0;
  uint32_t message = 0;
  // The FD_ events asked for; an event outside the mask is dropped in postEvent, and 0 goes with
  // an empty loop.
  uint32_t mask = 0;

  // FD_READ may be posted when data arrives. Cleared when one is posted; a
  // receive sets it again (and posts at once when data may remain).
  bool readArmed = true;
  // Separate from readArmed because a receive may re-arm while the message is still queued; the
  // flag then keeps a second one out.
  bool readQueued = false;    // an FD_READ waits in the queue
  bool acceptArmed = true;    // the same pair for FD_ACCEPT and accept
  bool acceptQueued = false;
  bool writeWanted = false;   // a send would have blocked; FD_WRITE due when room appears
  // Remembered because the FIN can be seen while data is still unread; FD_CLOSE is then held back
  // until a receive or checkInput finds it due.
  bool peerClosed = false;    // the peer's FIN was seen
  bool closePosted = false;   // FD_CLOSE was posted (once per socket)
};

// Guards g_sockets and g_nextGeneration. It is not recursive and is held while messages are
// enqueued, so nothing called under it may enter a function here that locks it again.
std::mutex g_mutex;
std::unordered_map<int, SocketState> g_sockets;
uint32_t g_nextGeneration = 1;

// Records the error and returns kSocketError, so that a caller can fail in a single return
// statement.
int fail(int wsaError) {
  t_lastError = wsaError;
  return kSocketError;
}

int failErrno() { return fail(socketErrorFromErrno(errno)); }

// The port is converted to network order while the address is copied as it stands, because
// SocketAddress keeps its address in network order already. Port 80 is stored as the bytes 0x00
// 0x50.
sockaddr_in toSockaddr(const SocketAddress& a) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(a.port);
  sa.sin_addr.s_addr = a.address;
  return sa;
}

SocketAddress fromSockaddr(const sockaddr_in& sa) { return {sa.sin_addr.s_addr, ntohs(sa.sin_port)}; }

// Packs the epoll key: descriptor in the low 32 bits, 30 bits of generation above it, so bits 62
// and 63 are left to kKeySocket. Generation 5 on descriptor 12 adds 0x000000050000000C.
// handleSocketReadiness unpacks the same layout, so the two must change together.
uint64_t keyOf(int fd, const SocketState& st) {
  return kKeySocket | (static_cast<uint64_t>(st.generation & 0x3FFFFFFF) << 32) | static_cast<uint32_t>(fd);
}

// Caller holds g_mutex.
SocketState& stateOf(int fd) {
  // Creates the entry on first use, so a descriptor that did not come from socketOpen or
  // socketAccept is tracked too, starting as Idle.
  auto [it, inserted] = g_sockets.try_emplace(fd);
  if (inserted) {
    it->second.generation = g_nextGeneration++;
  }
  return it->second;
}

// Caller holds g_mutex, and the pointer is good only while it does: socketClose on another thread
// erases the entry.
SocketState* findState(int fd) {
  auto it = g_sockets.find(fd);
  return it == g_sockets.end() ? nullptr : &it->second;
}

// Caller holds g_mutex. Queues one readiness message when the socket asked for the event.
void postEvent(int fd, SocketState& st, uint32_t event, int error) {
  if (!st.loop || !(st.mask & event)) return;
  Message m{Message::Kind::Target, st.target, st.message, static_cast<uintptr_t>(fd), makeSelectParam(event, error)};
  m.socketReadiness = true;
  st.loop->impl().enqueue(m);
}

// Posts FD_READ unless one is already on its way; the owner reads then anyway.
void postRead(int fd, SocketState& st) {
  // Disarmed even when nothing gets queued, so further edges stay quiet until a receive or
  // postCurrentReadiness arms it again.
  st.readArmed = false;
  if (st.readQueued || !(st.mask & FD_READ)) return;
  st.readQueued = true;
  postEvent(fd, st, FD_READ, 0);
}

void postAccept(int fd, SocketState& st) {
  st.acceptArmed = false;
  if (st.acceptQueued || !(st.mask & FD_ACCEPT)) return;
  st.acceptQueued = true;
  postEvent(fd, st, FD_ACCEPT, 0);
}

// FD_CLOSE goes out at most once in the life of an entry: closePosted is not reset, not even when
// the socket is registered anew. Without FD_CLOSE in the mask the flag stays clear, so a later
// registration can still get it.
void postClose(int fd, SocketState& st, int error) {
  if (st.closePosted || !(st.mask & FD_CLOSE)) return;
  st.closePosted = true;
  postEvent(fd, st, FD_CLOSE, error);
}

// Clears writeWanted first, so FD_WRITE is not repeated on each writable edge but waits for the
// next send that would block.
void postWrite(int fd, SocketState& st) {
  st.writeWanted = false;
  postEvent(fd, st, FD_WRITE, 0);
}

int pendingBytes(int fd) {
  int n = 0;
  return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// Reading SO_ERROR also clears it in the kernel, so the caller has to use the value at once; a
// second read would normally give 0.
int socketErrorOption(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) return errno;
  return err;
}

// Differs from socketErrorFromErrno in one case: an unreachable network is reported as an
// unreachable host when it is a connect that fails.
int connectError(int err) {
  switch (err) {
    case ECONNREFUSED:
      return kWsaConnRefused;
    case EHOSTUNREACH:
    case ENETUNREACH:
      return kWsaHostUnreach;
    default:
      return socketErrorFromErrno(err);
  }
}

// Caller holds g_mutex. The connect finished (or failed): tell the target.
void finishConnect(int fd, SocketState& st) {
  // A finished connect shows as writable whether it worked or not; only SO_ERROR tells which. The
  // phase leaves Connecting on both paths, so the outcome is posted once.
  int err = socketErrorOption(fd);
  if (err != 0) {
    st.phase = SocketState::Phase::Failed;
    postEvent(fd, st, FD_CONNECT, connectError(err));
    return;
  }
  st.phase = SocketState::Phase::Connected;
  postEvent(fd, st, FD_CONNECT, 0);
  postWrite(fd, st);
}

// Caller holds g_mutex. Input side of a connected stream: data first, FD_CLOSE
// only once every byte the peer sent has been read.
void checkInput(int fd, SocketState& st) {
  // An FD_READ is still unanswered, so nothing is posted, not even FD_CLOSE; the owner's next
  // receive re-arms and picks up a recorded peerClosed.
  if (!st.readArmed) return;
  int pending = pendingBytes(fd);
  if (pending > 0) {
    postRead(fd, st);
  } else if (st.peerClosed) {
    postClose(fd, st, 0);
  } else if (pending < 0) {
    postRead(fd, st);  // cannot tell: let a receive find out
  }
}

// Caller holds g_mutex. Posts the readiness that holds now (registration, re-arm).
void postCurrentReadiness(int fd, SocketState& st) {
  // A zero timeout makes this a snapshot. It is needed because edges from before the registration,
  // or ones ignored in an earlier phase, may not come again.
  pollfd p{fd, POLLIN | POLLOUT | POLLRDHUP, 0};
  if (::poll(&p, 1, 0) < 0) return;
  // Arming afresh cannot double a message: readQueued and acceptQueued still hold back one that is
  // already waiting.
  st.readArmed = true;
  st.acceptArmed = true;
  switch (st.phase) {
    case SocketState::Phase::Connected:
      if (p.revents & POLLERR) {
        postClose(fd, st, socketErrorFromErrno(socketErrorOption(fd)));
        return;
      }
      if (p.revents & (POLLRDHUP | POLLHUP)) st.peerClosed = true;
      checkInput(fd, st);
      if (p.revents & POLLOUT) {
        postWrite(fd, st);
      } else {
        // No room now: the later EPOLLOUT edge posts FD_WRITE only if this flag is set.
        st.writeWanted = true;
      }
      break;
    case SocketState::Phase::Listening:
      if (p.revents & POLLIN) postAccept(fd, st);
      break;
    case SocketState::Phase::Datagram:
      // Posted on POLLIN without counting bytes as checkInput does: an empty datagram counts as 0
      // bytes but still has to be received.
      if (p.revents & POLLIN) postRead(fd, st);
      if (p.revents & POLLOUT) postWrite(fd, st);
      break;
    case SocketState::Phase::Idle:
    case SocketState::Phase::Connecting:
    case SocketState::Phase::Failed:
      break;  // the connect's own outcome arrives as an edge
  }
}

// Caller holds g_mutex. Drops the loop and mask but keeps phase, generation and the posted flags,
// so a later registration carries on from the socket's real state. The descriptor must still be
// open for the epoll removal.
void unregister(int fd, SocketState& st) {
  if (!st.loop) return;
  epoll_ctl(st.loop->impl().epollFd, EPOLL_CTL_DEL, fd, nullptr);
  st.loop.reset();
  st.mask = 0;
}

}  // namespace

// Takes one epoll edge for the loop. The key is only a claim about which socket it was, so it is
// checked against the table under the mutex before anything is posted.
void handleSocketReadiness(MessageLoop::Impl& loop, uint64_t key, uint32_t events) {
  const int fd = static_cast<int>(static_cast<uint32_t>(key));
  const uint32_t generation = static_cast<uint32_t>(key >> 32) & 0x3FFFFFFF;
  std::lock_guard lock(g_mutex);
  SocketState* st = findState(fd);
  // A closed socket whose number was reused, or one moved to another loop.
  if (!st || (st->generation & 0x3FFFFFFF) != generation || !st->loop || &st->loop->impl() != &loop) return;

  if (st->phase == SocketState::Phase::Connecting || st->phase == SocketState::Phase::Connected) {
    // The bits may predate a connect made on another thread since (an unconnected
    // socket reports HUP): a stream is judged by its state as it is now.
    pollfd p{fd, POLLIN | POLLOUT | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) < 0) return;
    // Linux gives the POLL and EPOLL bits used here the same values, so the tests below work on
    // either source.
    events = static_cast<uint32_t>(p.revents);
  }
  switch (st->phase) {
    case SocketState::Phase::Connecting:
      if (!(events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) return;
      finishConnect(fd, *st);
      // On success control runs on into the Connected case, since data that arrived together with
      // the connect may not raise another edge. finishConnect has cleared writeWanted, so no
      // second FD_WRITE follows there.
      if (st->phase != SocketState::Phase::Connected) return;
      [[fallthrough]];
    case SocketState::Phase::Connected:
      if (events & EPOLLERR) {
        int err = socketErrorOption(fd);
        // Zero means the error has already been collected; the remaining bits are then handled as
        // usual.
        if (err != 0) {
          postClose(fd, *st, socketErrorFromErrno(err));
          return;
        }
      }
      if (events & (EPOLLRDHUP | EPOLLHUP)) st->peerClosed = true;
      if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP)) checkInput(fd, *st);
      if ((events & EPOLLOUT) && st->writeWanted) postWrite(fd, *st);
      break;
    case SocketState::Phase::Listening:
      if ((events & EPOLLIN) && st->acceptArmed) postAccept(fd, *st);
      break;
    case SocketState::Phase::Datagram:
      if ((events & EPOLLIN) && st->readArmed) postRead(fd, *st);
      if ((events & EPOLLOUT) && st->writeWanted) postWrite(fd, *st);
      break;
    case SocketState::Phase::Idle:
    case SocketState::Phase::Failed:
      break;
  }
}

// Frees the slot for the next message: until this runs for an FD_READ, postRead queues no other
// for the socket, and likewise for FD_ACCEPT. The armed flags are left to the receive and accept
// calls.
void noteSocketMessageDelivered(int socket, intptr_t lParam) {
  std::lock_guard lock(g_mutex);
  SocketState* st = findState(socket);
  if (!st) return;
  if (selectEvent(lParam) == FD_READ) st->readQueued = false;
  if (selectEvent(lParam) == FD_ACCEPT) st->acceptQueued = false;
}

int lastSocketError() { return t_lastError; }

// Errors without an entry come out as kWsaInvalidArgument. EINPROGRESS counts as would-block,
// which is how a non-blocking connect reports that it is under way.
int socketErrorFromErrno(int err) {
  switch (err) {
    case 0:
      return 0;
    case EWOULDBLOCK:
    case EINPROGRESS:
      return kWsaWouldBlock;
    case EALREADY:
      return kWsaAlready;
    case EINTR:
      return kWsaInterrupted;
    case EACCES:
    case EPERM:
      return kWsaAccess;
    case EFAULT:
      return kWsaFault;
    case EINVAL:
      return kWsaInvalidArgument;
    case EMFILE:
    case ENFILE:
      return kWsaTooManySockets;
    case EBADF:
    case ENOTSOCK:
      return kWsaNotSocket;
    case EMSGSIZE:
      return kWsaMessageSize;
    case EAFNOSUPPORT:
      return kWsaAddressFamily;
    case EADDRINUSE:
      return kWsaAddressInUse;
    case EADDRNOTAVAIL:
      return kWsaAddressNotAvailable;
    case ENETDOWN:
      return kWsaNetDown;
    case ENETUNREACH:
      return kWsaNetUnreach;
    case ECONNABORTED:
      return kWsaConnAborted;
    case ECONNRESET:
    case EPIPE:
      return kWsaConnReset;
    case ENOBUFS:
    case ENOMEM:
      return kWsaNoBuffers;
    case EISCONN:
      return kWsaIsConnected;
    case ENOTCONN:
      return kWsaNotConnected;
    case ESHUTDOWN:
      return kWsaShutdown;
    case ETIMEDOUT:
      return kWsaTimedOut;
    case ECONNREFUSED:
      return kWsaConnRefused;
    case EHOSTUNREACH:
      return kWsaHostUnreach;
    default:
      return kWsaInvalidArgument;
  }
}

SocketHandle socketOpen(SocketKind kind) {
  int fd = kind == SocketKind::Stream ? ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP)
                                      : ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    failErrno();
    return kInvalidSocket;
  }
  std::lock_guard lock(g_mutex);
  // Erasing first makes stateOf build a new entry with a new generation, instead of inheriting the
  // old socket's flags and registration.
  g_sockets.erase(fd);  // a stale entry of a number closed behind our back
  stateOf(fd).phase = kind == SocketKind::Stream ? SocketState::Phase::Idle : SocketState::Phase::Datagram;
  return fd;
}

int socketClose(SocketHandle s) {
  {
    // The entry goes before the descriptor is closed: after close the kernel may give the number
    // to another thread's socket, whose new entry would then be erased here.
    std::lock_guard lock(g_mutex);
    if (SocketState* st = findState(s)) {
      unregister(s, *st);
      g_sockets.erase(s);
    }
  }
  if (::close(s) < 0) return failErrno();
  return 0;
}

// Sockets start out blocking, and selectSocketEvents does not change that, so an owner that counts
// on would-block answers sets the mode itself. The other status flags are read first and kept.
int socketSetNonBlocking(SocketHandle s, bool nonBlocking) {
  int flags = fcntl(s, F_GETFL);
  if (flags < 0) return failErrno();
  flags = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (fcntl(s, F_SETFL, flags) < 0) return failErrno();
  return 0;
}

// With on set and seconds 0, closing drops unsent data and resets the connection instead of ending
// it in order.
int socketSetLinger(SocketHandle s, bool on, int seconds) {
  linger l{on ? 1 : 0, seconds};
  if (setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l) < 0) return failErrno();
  return 0;
}

int socketSetReuseAddress(SocketHandle s, bool on) {
  int v = on ? 1 : 0;
  if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &v, sizeof v) < 0) return failErrno();
  return 0;
}

// Without this option the kernel refuses a send to a broadcast address with EACCES, reported as
// kWsaAccess.
int socketSetBroadcast(SocketHandle s, bool on) {
  int v = on ? 1 : 0;
  if (setsockopt(s, SOL_SOCKET, SO_BROADCAST, &v, sizeof v) < 0) return failErrno();
  return 0;
}

int socketConnect(SocketHandle s, const SocketAddress& to) {
  sockaddr_in sa = toSockaddr(to);
  int rc;
  do {
    rc = ::connect(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  } while (rc < 0 && errno == EINTR);
  const int err = rc < 0 ? errno : 0;

  std::lock_guard lock(g_mutex);
  SocketState& st = stateOf(s);
  // Connected at once, as with a blocking socket: no edge will be read as the outcome, so a
  // registered socket gets its messages from here.
  if (rc == 0) {
    st.phase = SocketState::Phase::Connected;
    if (st.loop) {
      postEvent(s, st, FD_CONNECT, 0);
      postWrite(s, st);
    }
    return 0;
  }
  if (err == EINPROGRESS) {
    st.phase = SocketState::Phase::Connecting;
    // The loop's thread may have taken the connect's edge while connect() ran on
    // this one, before the phase said Connecting, and dropped it: finish from the
    // socket's state as it is now.
    pollfd p{s, POLLOUT, 0};
    if (st.loop && ::poll(&p, 1, 0) > 0 && (p.revents & (POLLOUT | POLLERR | POLLHUP))) finishConnect(s, st);
    // Returned even if finishConnect has just settled the outcome; the caller learns the result
    // from FD_CONNECT either way.
    return fail(kWsaWouldBlock);
  }
  // These two leave the phase alone, because an earlier connect is still running or has already
  // succeeded.
  if (err == EALREADY) return fail(kWsaAlready);
  if (err == EISCONN) return fail(kWsaIsConnected);
  // An immediate failure is reported by the return value alone; no FD_CONNECT is posted for it.
  st.phase = SocketState::Phase::Failed;
  return fail(connectError(err));
}

int socketBind(SocketHandle s, const SocketAddress& at) {
  sockaddr_in sa = toSockaddr(at);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) < 0) return failErrno();
  return 0;
}

int socketListen(SocketHandle s, int backlog) {
  if (::listen(s, backlog) < 0) return failErrno();
  std::lock_guard lock(g_mutex);
  SocketState& st = stateOf(s);
  st.phase = SocketState::Phase::Listening;
  // A socket registered before it listened had its edges ignored as Idle, so a connection waiting
  // by now is looked for explicitly.
  if (st.loop) postCurrentReadiness(s, st);
  return 0;
}

SocketHandle socketAccept(SocketHandle s, SocketAddress* peer) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  int fd;
  do {
    fd = ::accept4(s, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  const int err = fd < 0 ? errno : 0;

  std::lock_guard lock(g_mutex);
  if (SocketState* st = findState(s); st && st->loop) {
    if (fd >= 0) {
      // More connections may wait; a spurious FD_ACCEPT just meets would-block.
      postAccept(s, *st);
    } else if (err == EAGAIN || err == EWOULDBLOCK) {
      // The backlog is empty, so the next EPOLLIN edge may post FD_ACCEPT again.
      st->acceptArmed = true;
    }
  }
  if (fd < 0) {
    t_lastError = socketErrorFromErrno(err);
    return kInvalidSocket;
  }
  g_sockets.erase(fd);
  // The new socket inherits neither the listener's registration nor, on Linux, its non-blocking
  // mode; the owner sets both up for it.
  stateOf(fd).phase = SocketState::Phase::Connected;
  if (peer) *peer = fromSockaddr(sa);
  return fd;
}

int socketSend(SocketHandle s, const void* data, int length) {
  ssize_t n;
  do {
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE, reported as kWsaConnReset,
    // instead of a SIGPIPE. The count returned can be less than length; sending the rest is up to
    // the caller.
    n = ::send(s, data, static_cast<size_t>(length), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n >= 0) return static_cast<int>(n);
  const int err = errno;
  if (err == EAGAIN || err == EWOULDBLOCK) {
    std::lock_guard lock(g_mutex);
    if (SocketState* st = findState(s)) st->writeWanted = true;
  }
  return fail(socketErrorFromErrno(err));
}

int socketRecv(SocketHandle s, void* buffer, int size) {
  ssize_t n;
  do {
    n = ::recv(s, buffer, static_cast<size_t>(size), 0);
  } while (n < 0 && errno == EINTR);
  const int err = n < 0 ? errno : 0;

  {
    std::lock_guard lock(g_mutex);
    if (SocketState* st = findState(s); st && st->loop) {
      // With a 4096-byte buffer, a receive of 4096 posts another FD_READ at once, while one of 100
      // only re-arms and waits for the next edge.
      if (n > 0 && n == size) {
        // The buffer filled up: more may wait. A spurious FD_READ only meets would-block.
        postRead(s, *st);
      } else if (n > 0 || err == EAGAIN || err == EWOULDBLOCK) {
        // Drained for now; the next arrival raises an edge.
        st->readArmed = true;
        // The FIN may have been noted while reading was disarmed, and it raises no further edge,
        // so FD_CLOSE has to be posted from here.
        if (st->peerClosed) postClose(s, *st, 0);
      } else if (n == 0) {
        st->readArmed = true;
        st->peerClosed = true;
        postClose(s, *st, 0);
      }
    }
  }
  if (n >= 0) return static_cast<int>(n);
  return fail(socketErrorFromErrno(err));
}

int socketSendTo(SocketHandle s, const void* data, int length, const SocketAddress& to) {
  sockaddr_in sa = toSockaddr(to);
  ssize_t n;
  do {
    n = ::sendto(s, data, static_cast<size_t>(length), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa),
                 sizeof sa);
  } while (n < 0 && errno == EINTR);
  if (n >= 0) return static_cast<int>(n);
  const int err = errno;
  if (err == EAGAIN || err == EWOULDBLOCK) {
    std::lock_guard lock(g_mutex);
    if (SocketState* st = findState(s)) st->writeWanted = true;
  }
  return fail(socketErrorFromErrno(err));
}

int socketRecvFrom(SocketHandle s, void* buffer, int size, SocketAddress* from) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  ssize_t n;
  do {
    n = ::recvfrom(s, buffer, static_cast<size_t>(size), 0, reinterpret_cast<sockaddr*>(&sa), &len);
  } while (n < 0 && errno == EINTR);
  const int err = n < 0 ? errno : 0;
  {
    std::lock_guard lock(g_mutex);
    if (SocketState* st = findState(s); st && st->loop) {
      // Another datagram may wait behind this one.
      if (n >= 0) {
        // Posted whatever the size, since the length of one datagram says nothing about the next.
        // A result of 0 is an empty datagram, not the end of a connection as in socketRecv.
        postRead(s, *st);
      } else if (err == EAGAIN || err == EWOULDBLOCK) {
        st->readArmed = true;
      }
    }
  }
  if (n < 0) return fail(socketErrorFromErrno(err));
  if (from) *from = fromSockaddr(sa);
  return static_cast<int>(n);
}

int socketGetPeerName(SocketHandle s, SocketAddress* peer) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (getpeername(s, reinterpret_cast<sockaddr*>(&sa), &len) < 0) return failErrno();
  if (peer) *peer = fromSockaddr(sa);
  return 0;
}

int socketGetSockName(SocketHandle s, SocketAddress* local) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) < 0) return failErrno();
  if (local) *local = fromSockaddr(sa);
  return 0;
}

// Bytes readable without blocking, or -1 on failure; unlike most calls here it does not set the
// last socket error.
int socketPendingBytes(SocketHandle s) { return pendingBytes(s); }

int selectSocketEvents(SocketHandle s, MessageTarget* target, uint32_t message, uint32_t events) {
  std::lock_guard lock(g_mutex);
  SocketState& st = stateOf(s);
  // No events or no target ends the registration; the socket itself stays open and usable.
  if (events == 0 || !target) {
    unregister(s, st);
    return 0;
  }
  std::shared_ptr<MessageLoop> loop = target->loop().shared_from_this();
  // The epoll entry is touched only when the loop changes. On the same loop just the target,
  // message and mask are replaced, and the key stays valid.
  if (st.loop != loop) {
    unregister(s, st);
    epoll_event ev{};
    // Edge-triggered: the emulation keeps its own "posted" flags, so the loop never
    // spins on readiness that the owner has not consumed yet.
    ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    ev.data.u64 = keyOf(s, st);
    if (epoll_ctl(loop->impl().epollFd, EPOLL_CTL_ADD, s, &ev) < 0) return failErrno();
    // Shared ownership: the loop object stays alive until the socket is unregistered or closed. If
    // the add failed, the socket is left unregistered with an empty mask.
    st.loop = std::move(loop);
  }
  st.target = target->id();
  st.message = message;
  st.mask = events;
  // Gives the new registration the readiness that already holds, such as data that arrived before
  // it was made.
  postCurrentReadiness(s, st);
  return 0;
}

// Blocks while the resolver works. Addresses come out in network order, in the resolver's sequence
// and without repeats; the list is emptied first, so a failure never leaves old entries.
bool resolveHostIPv4(const std::string& host, std::vector<uint32_t>& addresses) {
  addresses.clear();
  if (host.empty()) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Naming one socket type keeps the resolver from listing each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result) return false;
  for (addrinfo* ai = result; ai; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET || !ai->ai_addr) continue;
    uint32_t a = reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr;
    bool seen = false;
    for (uint32_t x : addresses) seen = seen || x == a;
    if (!seen) addresses.push_back(a);
  }
  freeaddrinfo(result);
  return !addresses.empty();
}

bool parseIPv4(const std::string& text, uint32_t* address) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  if (address) *address = a.s_addr;
  return true;
}

std::string formatIPv4(uint32_t address) {
  char buf[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = address;
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

uint32_t loopbackAddress() { return htonl(INADDR_LOOPBACK); }

}  // namespace sys
