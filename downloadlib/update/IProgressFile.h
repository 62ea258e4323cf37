// What a download session fetches and where its complete bodies go.
//
// A session asks the file for the URL to fetch, hands it every complete body, and
// asks whether anything more is to be fetched. Operations in slot order; all are
// called on the library worker thread. The session does not own the file.
#pragma once

#include <cstdint>
#include <string>

class IProgressFile {
 public:
  // 1. Writes the URL to fetch next into out; true.
  virtual bool NextUrl(std::string& out) = 0;
  // 2. Whether nothing more is to be fetched for this file.
  virtual bool IsDone() = 0;
  // 3. Takes a complete body of url (length bytes); writes the URL's mode into
  //    *mode and returns a code (the update file list's result codes).
  virtual int Consume(const char* url, const unsigned char* data, int64_t length, int* mode) = 0;
  // 4. The mode of url (0 none of this file's, 1 hash data, 2 manifest, 3 data).
  virtual int ModeOf(const char* url) = 0;

  virtual ~IProgressFile() = default;
};
