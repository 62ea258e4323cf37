// What the direct route's size checker tells its owner (the direct-route
// downloader): one result, or the first failure.
//
// Calls come on the worker thread under the library lock. The owner may destroy
// the checker inside either call; the checker does nothing further afterwards.
#pragma once

#include <cstdint>
#include <map>

// The outcome of a size check: the job's total bytes, the bytes already present
// and the number of files, and the size measured for each file of unknown size
// (by file index).
struct SizeCheckResult {
  int64_t total = 0;
  int64_t present = 0;
  int fileCount = 0;
  std::map<int, int64_t> measuredSizes;
};

class ICheckerEventListener {
 public:
  // slot 1: every file's size is known (context: the owner's per-job record).
  virtual void OnSizeCheckComplete(void* context, const SizeCheckResult& result) = 0;
  // slot 2: the check failed: 513 (not enough disk space) or 517 (a file could
  // not be measured), text the failing file's URL text.
  virtual void OnSizeCheckError(void* context, int code, const char* text) = 0;

 protected:
  ~ICheckerEventListener() = default;
};
