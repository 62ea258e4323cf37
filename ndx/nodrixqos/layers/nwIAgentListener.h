// What the agent layer tells its user (the platform reporter) about the relay
// connection.
//
// Implemented by the layer's user; the layer never owns it. Every call carries
// the cookie given to SetListener. Calls come on the worker thread, under the
// library lock, from inside the connection's call chain: a listener that
// finishes with the connection there closes it and defers its release.
#pragma once

#include <cstdint>

class nwIAgentListener {
 public:
  // slot 0: the connection is established.
  virtual void OnAgentConnected(uint32_t cookie) = 0;
  // slot 1: the relay answered a batch with this result byte.
  virtual void OnAgentResult(uint32_t cookie, uint8_t result) = 0;
  // slot 2: the connection was closed.
  virtual void OnAgentClosed(uint32_t cookie) = 0;
  // slot 3: the connect timed out or failed.
  virtual void OnAgentConnectTimeout(uint32_t cookie) = 0;
  // slot 4: the idle limit passed without data.
  virtual void OnAgentIdle(uint32_t cookie) = 0;

 protected:
  ~nwIAgentListener() = default;
};
