// How an update file hands its complete bodies to the list that owns it.
//
// Operations in slot order, each called by the file with itself as the first
// argument, on the library worker thread. Both return a code of the update file
// list's result list (CDownloadFileList). The file does not own the listener.
#pragma once

#include <cstdint>
#include <vector>

class CDownloadFile;

class IDownloadFileEventListener {
 public:
  // 1. The update manifest arrived: data holds length bytes.
  virtual int ManifestReceived(CDownloadFile* file, const unsigned char* data, int64_t length) = 0;
  // 2. The file's main data arrived. hashData is the hash list the data must match,
  //    or null when the file has none.
  virtual int FileReceived(CDownloadFile* file, const std::vector<unsigned char>* hashData, const unsigned char* data,
                           int64_t length) = 0;

 protected:
  ~IDownloadFileEventListener() = default;
};
