// The network stack owner: brings the whole stack up and down.
//
// The job manager creates exactly one, on the worker thread with the library lock
// held, and keeps it for the library's life. Construction creates the process-wide
// pieces of the stack (timer manager with its 100 ms tick, socket manager, deferred
// release collector); Stop() closes the connections still open and ends socket and
// TLS use once the worker's loop has ended; the destructor, which runs on the host's thread after the worker ended,
// deletes the pieces.
#pragma once

#include "ndx/nodrixqos/core/tvSmartPtr.h"
#include "ndx/nodrixqos/platform/cpCMutex.h"

class CNdx {
 public:
  // Worker thread, library lock held.
  explicit CNdx(const tvSmartPtr<cpCMutex>& lock);
  // Host thread, after the worker ended: deletes the collector, the socket manager
  // and the timer manager, in that order, clearing each process-wide pointer.
  virtual ~CNdx();

  CNdx(const CNdx&) = delete;
  CNdx& operator=(const CNdx&) = delete;

  // Closes every connection still registered (its layers see OnClosed), then ends
  // socket and TLS use. Worker thread, library lock held, after its loop ended.
  void Stop();

 private:
  tvSmartPtr<cpCMutex> lock_;
};
