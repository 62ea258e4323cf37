// The network stack owner: brings the whole stack up and down.
//
// The job manager creates exactly one, on the worker thread with the library lock
// held, and keeps it for the library's life. Construction registers the stack's
// classes (RegisterClasses), sets up TLS, then
// creates the process-wide pieces of the stack (timer manager with its 100 ms
// tick, socket manager, deferred-release collector, MIME type map) and registers
// the built-in certificates; Stop() closes the connections still open and ends
// socket and TLS use once the worker's loop has ended; the destructor, which runs
// on the host's thread after the worker ended, deletes the pieces.
#pragma once

#include <cstdint>

#include "ndx/nodrixqos/core/tvSmartPtr.h"
#include "ndx/nodrixqos/platform/cpCMutex.h"

// One entry of a certificate list: a host name and the PEM text of an X.509
// certificate that connections to that host trust. A list ends with an entry
// whose host name is null.
struct CNdxCertificate {
  const char* hostName;
  const char* pemText;
};

// Where the stack's service-log messages go (the library points it at its
// service log). Receives one formatted message per call; any thread.
using CNdxLogSink = void (*)(const char* message);

class CNdx {
 public:
  // Worker thread, library lock held.
  explicit CNdx(const tvSmartPtr<cpCMutex>& lock);
  // Host thread, after the worker ended: deletes the MIME type map, the
  // collector, the socket manager and the timer manager, in that order, clearing
  // each process-wide pointer.
  virtual ~CNdx();

  CNdx(const CNdx&) = delete;
  CNdx& operator=(const CNdx&) = delete;

  // Closes every connection still registered (its layers see OnClosed), then ends
  // socket and TLS use. Worker thread, library lock held, after its loop ended.
  void Stop();

  // Sets the sink for service-log messages (null: messages are dropped). Set it
  // before the owner is created to see the start-up messages.
  static void SetLogSink(CNdxLogSink sink);
  // Registers each certificate of the list (up to the entry with a null host
  // name) in the process-wide certificate registry and writes "Add Certificate
  // Ok - <host>\n" to the log sink for each one that parsed; a certificate that
  // does not parse is skipped silently. Returns how many were registered.
  static int32_t RegisterCertificates(const CNdxCertificate* list);
  // The built-in certificate list.
  static const CNdxCertificate* BuiltInCertificates();
  // Enters every creatable class of the stack (sockets, timers, the mutex,
  // connection contexts, the stream dispatcher and the protocol layers) in the
  // core's class table. The constructor calls it; whoever creates objects by
  // class id before an owner exists (the library worker's lock, tests) calls it
  // first. Any thread; the first call does the work.
  static void RegisterClasses();

 private:
  tvSmartPtr<cpCMutex> lock_;
};
