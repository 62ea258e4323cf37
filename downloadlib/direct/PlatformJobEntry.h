// The direct-route downloader's record of one job it works on. Its address is
// the context value that the job's size checker and download session pass back
// with their events. Owned by the downloader.
#pragma once

#include <cstdint>
#include <memory>

#include "downloadlib/direct/CPlatformFileSizeChecker.h"
#include "downloadlib/direct/CPlatformSession.h"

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
};
