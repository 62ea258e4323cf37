// What the engine updater (CDownloader) tells its owner, the engine launcher,
// while it brings the local engine up to date.
//
// Called on the worker thread under the library lock. Each call is the last
// thing the updater does in its handler: the owner may destroy the updater from
// inside any of them. Slots in order.
#pragma once

#include <cstdint>

class IDownloaderEventListener {
 public:
  // slot 1: the update host is unreachable while the system reports no Internet
  // connection; the updater retries every second until it connects.
  virtual void OnDownloaderWaitingForNetwork() = 0;
  // slot 2: the size of an update archive became known.
  virtual void OnDownloaderFileSize(const char* url, int64_t size) = 0;
  // slot 3: bytes of an update archive received so far.
  virtual void OnDownloaderFileProgress(const char* url, int64_t bytes) = 0;
  // slot 4: nothing is left to fetch. engineStarted is 1 when the engine program
  // was started, updateSucceeded 1 when no file of the update failed; version is
  // the manifest's engine version (empty when the manifest never arrived).
  virtual void OnDownloaderFinished(int engineStarted, int updateSucceeded, const char* version) = 0;
  // slot 5: the update cannot go on (an archive could not be unpacked or the
  // engine folder cannot be used); code is 1.
  virtual void OnDownloaderFailed(int code) = 0;

  virtual ~IDownloaderEventListener() = default;
};
