// Looks, without blocking, whether something accepts TCP connections on a
// port of 127.0.0.1: each Poll finishes the previous look and begins the next
// with a non-blocking connect, which on loopback is decided long before the
// next poll. The connection is closed as soon as it is known to stand; a
// connection of the probe to itself does not count.
//
// One thread at a time (the worker).
#pragma once

#include <cstdint>

#include "sys/Socket.h"

class EnginePortProbe {
 public:
  EnginePortProbe() = default;
  ~EnginePortProbe();
  EnginePortProbe(const EnginePortProbe&) = delete;
  EnginePortProbe& operator=(const EnginePortProbe&) = delete;

  // True once a connect to 127.0.0.1:port succeeded (this one, or the one begun
  // by the previous call).
  bool Poll(uint16_t port);

 private:
  void Close();
  // The socket is connected, to something else than itself.
  bool Stands();

  sys::SocketHandle socket_ = sys::kInvalidSocket;
};
