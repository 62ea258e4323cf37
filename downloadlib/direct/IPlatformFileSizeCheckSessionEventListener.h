// What one measuring session of the direct route's size check tells its checker.
//
// Calls come on the worker thread under the library lock, as the session's last
// act in its call chain: the checker may destroy the session inside either.
#pragma once

class CPlatformFileSizeCheckSession;

class IPlatformFileSizeCheckSessionEventListener {
 public:
  // slot 1: the record's size was measured and fits on its drive.
  virtual void OnSizeMeasured(CPlatformFileSizeCheckSession* session) = 0;
  // slot 2: the record cannot be downloaded: code 517 (not measurable) or 513
  // (larger than the free space), text the record's URL text.
  virtual void OnSizeCheckFailed(CPlatformFileSizeCheckSession* session, int code, const char* text) = 0;

 protected:
  ~IPlatformFileSizeCheckSessionEventListener() = default;
};
