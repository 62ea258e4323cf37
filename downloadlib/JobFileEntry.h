// One file of a job: a plain record that the job creates when the host adds the
// file, and that the routes read and update. Owned by its job.
#pragma once

#include <cstdint>
#include <string>

struct JobFileEntry {
  // Values of state.
  static constexpr int kAdded = 0;         // as the host added it
  static constexpr int kReportedDone = 2;  // its completion was reported to the host

  int index = 0;             // files in the job before this one
  std::string url;           // trimmed of white space at both ends
  std::string folder;        // "/" separators, ending in "/"
  std::string name;          // local file name
  char key[40] = {};         // the job's key, NUL-terminated
  int64_t size = -1;         // expected size, -1 when unknown
  int64_t received = 0;      // bytes received in this run
  int64_t startOffset = 0;   // bytes present when the route started the file
  int64_t options = 0;       // passed unchanged from the host
  int state = kAdded;        // kReportedDone once reported done
  // The SHA-256 (hexadecimal) of the complete file as the direct route wrote
  // it; empty when no route told it.
  std::string sha256;
};
