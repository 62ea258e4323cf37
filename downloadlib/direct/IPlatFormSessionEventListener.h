// What a direct download session tells its owner (the direct-route downloader).
//
// Calls come on the worker thread under the library lock, from inside the
// session's connection call chain. The owner may destroy the session inside any
// of them (a host callback that stops the job does); the session touches nothing
// of its own after such a call returns. context is the value given with the
// listener (the owner's per-job record).
#pragma once

struct JobFileEntry;

class IPlatFormSessionEventListener {
 public:
  // slot 1: every file of the session is complete.
  virtual void OnSessionComplete(void* context) = 0;
  // slot 2: the session gave up; it makes no further request. text says why (the
  // URL text that failed, or a reason that begins with it).
  virtual void OnSessionFailed(void* context, const char* text) = 0;
  // slot 3: one file is complete; record is the session's copy of its entry.
  virtual void OnFileComplete(void* context, const JobFileEntry& record) = 0;
  // slot 4: bytes were written (after every delivery).
  virtual void OnSessionProgress(void* context) = 0;
  // slot 5: a local file was opened for writing (note: the path comes first).
  virtual void OnFileOpened(const char* fullPath, void* context) = 0;
  // slot 6: a notice for the host: 513 when the disk is full, with the URL.
  virtual void OnSessionNotice(void* context, int code, const char* url) = 0;

 protected:
  ~IPlatFormSessionEventListener() = default;
};
