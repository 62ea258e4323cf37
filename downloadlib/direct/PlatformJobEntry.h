// The direct-route downloader's record of one job it works on. Its address is
// the context value that the job's size checker and download session pass back
// with their events. Owned by the downloader.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "downloadlib/direct/CPlatformFileSizeChecker.h"
#include "downloadlib/direct/CPlatformSession.h"
#include "downloadlib/direct/DirectResumeRecord.h"

class CJob;

struct PlatformJobEntry {
  std::unique_ptr<CPlatformFileSizeChecker> checker;  // the job's size check, or null
  std::unique_ptr<CPlatformSession> session;          // the job's download, or null
  CJob* job = nullptr;                                // not owned
  int64_t total = 0;                                  // bytes of the job, from the size check
  int64_t present = 0;                                // bytes present at the start, from the size check
  int fileCount = 0;                                  // files, from the size check
  int filesDone = 0;                                  // files the session completed
  int64_t startTime = 0;                              // seconds since 1970 when the session started
  // While the host is asked whether to continue an earlier run's files: what
  // the earlier run recorded, and the sizes the check measured, for the
  // session that starts with the answer.
  bool asking = false;
  std::vector<DirectResumeFile> earlier;
  std::map<int, int64_t> measuredSizes;
};
