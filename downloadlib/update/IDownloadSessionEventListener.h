// What a download session (CDownloadSession) tells its owner, the updater
// downloader, about the exchanges it runs for a progress file.
//
// Called on the worker thread under the library lock; every call carries the
// context given to SetListener first. The listener is not owned by the session.
// A session may call OnSessionFailed from inside its own Start, when the next URL
// cannot be opened. Slots in order.
#pragma once

#include <cstdint>

// The last exchange of a session: its URL, the Content-Length of its body, and
// the mode of the URL and the code the progress file answered for the body
// (IProgressFile::Consume). The text lives until the session's next exchange
// starts.
struct DownloadSessionResult {
  const char* url;
  int64_t contentLength;
  int mode = 0;
  int code = 0;
};

class IDownloadSessionEventListener {
 public:
  // slot 1: the connection of the current exchange is established.
  virtual void OnSessionConnected(void* context) = 0;
  // slot 2: the progress file has nothing more to fetch.
  virtual void OnSessionDone(void* context, const DownloadSessionResult& result) = 0;
  // slot 3: the exchange failed; code is a SessionFailure (ExchangeSession.h).
  virtual void OnSessionFailed(void* context, int code) = 0;
  // slot 4: a usable response head arrived (only for the file's main data).
  virtual void OnSessionHeadReceived(void* context, const char* url, int64_t contentLength) = 0;
  // slot 5: bytesAvailable of the body have arrived so far (only for the file's
  // main data).
  virtual void OnSessionBodyProgress(void* context, const char* url, int64_t bytesAvailable) = 0;

 protected:
  ~IDownloadSessionEventListener() = default;
};
