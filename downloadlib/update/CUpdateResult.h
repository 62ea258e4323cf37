// The overall outcome of an engine update: success stays 1 until a file of the
// update fails. Worker thread only.
#pragma once

class CUpdateResult {
 public:
  virtual ~CUpdateResult() = default;

  // A file's result code (DownloadFileListResult): codes 1 to 6 clear success.
  void Note(int code) {
    if (code >= 1 && code <= 6) success = 0;
  }

  int success = 1;
};
