// One entry of the engine update file list: the update manifest, or one archive
// of the engine with an optional hash list published at a second address.
//
// A file with a hash address fetches the hash list first and keeps it, then its
// data; the owning list verifies the data against the kept list. Each file gets
// three attempts; attempts begun while the unlimited mark is set (the updater is
// waiting for the network) are not counted. A failed attempt made while the hash
// list was still due drops the verification for later attempts.
//
// Owned by CDownloadFileList; the listener is the list (not owned). Worker thread
// only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "downloadlib/update/IDownloadFileEventListener.h"
#include "downloadlib/update/IProgressFile.h"

// What a file and its list answer for a received body, one list (the numbers
// travel on as the code of the download session's result).
enum DownloadFileListResult : int {
  kListDone = 0,
  kListUnknownUrl = 1,               // the URL is none of the file's addresses
  kListInvalidArguments = 2,         // no data, a length not above 0, or no file
  kListManifestUnusable = 3,         // no engine version, or a listed file without URL
  kListHashMismatch = 4,
  kListExtractionFailed = 5,         // failed, or the file is neither a 7z nor a zip archive
  kListExtractionCode5 = 6,          // the extraction action reported its own code 5
  kListEngineFolderUnavailable = 7,  // the engine folder is missing and cannot be made
};

class CDownloadFile : public IProgressFile {
 public:
  // Modes of a URL, one list.
  static constexpr int kModeNone = 0;      // not one of this file's addresses
  static constexpr int kModeHashData = 1;  // the hash list's address
  static constexpr int kModeManifest = 2;  // the file is the manifest (whatever the URL)
  static constexpr int kModeData = 3;      // the file's data address

  static constexpr int kAttempts = 3;

  // An empty or null url leaves the file without addresses and without attempts.
  // A non-empty hashUrl makes the file fetch a hash list first. A file without
  // hash address, name and folder is the manifest.
  CDownloadFile(const char* url, const char* hashUrl, const char* name, const char* folder);
  ~CDownloadFile() override;
  CDownloadFile(const CDownloadFile&) = delete;
  CDownloadFile& operator=(const CDownloadFile&) = delete;

  // The base64 Ed25519 signature of the data that the manifest published; empty
  // when it gave none (the data is then never installed).
  void SetSignature(std::string signature) { signature_ = std::move(signature); }
  const std::string& Signature() const { return signature_; }

  // The listener receives the bodies, with context as the file argument.
  void SetListener(IDownloadFileEventListener* listener, CDownloadFile* context);

  // The hash address while the hash list is still due, else the data address.
  const std::string& CurrentAddress() const;
  // Exact, case-sensitive comparison with CurrentAddress().
  bool Matches(const char* text) const;

  // IProgressFile
  bool NextUrl(std::string& out) override;
  bool IsDone() override;
  // Returns kListInvalidArguments for a missing or empty URL, missing data, a
  // length not above 0, a missing mode or no listener; kListUnknownUrl for a URL
  // that is none of the file's (or hash data for a file without hash list); else
  // the listener's code (kListDone after keeping a hash list).
  int Consume(const char* url, const unsigned char* data, int64_t length, int* mode) override;
  int ModeOf(const char* url) override;

  // Agrees to begin an attempt: false while one runs or when the attempts are spent.
  bool TryBegin();
  // Ends the running attempt; true when the file is finished (it succeeded, or it
  // failed with no attempt left) and can leave the list.
  bool EndAttempt(bool ok);
  void SetUnlimited(bool unlimited) { unlimited_ = unlimited; }

  // Fixed at creation: the file made without hash address, folder and name.
  bool IsManifest() const { return manifest_; }
  const std::string& Url() const { return url_; }
  const std::string& HashUrl() const { return hashUrl_; }
  const std::string& Name() const { return name_; }
  const std::string& Folder() const { return folder_; }
  int LastMode() const { return lastMode_; }
  // Null when the file has no hash list (any more); empty until it arrives.
  const std::vector<unsigned char>* HashData() const { return hashData_.get(); }
  bool Busy() const { return busy_; }
  bool Unlimited() const { return unlimited_; }
  int RetriesLeft() const { return retriesLeft_; }

 private:
  IDownloadFileEventListener* listener_ = nullptr;
  CDownloadFile* listenerContext_ = nullptr;
  std::string url_;
  std::string hashUrl_;
  std::string folder_;
  std::string name_;
  std::string signature_;
  int lastMode_ = kModeNone;
  std::unique_ptr<std::vector<unsigned char>> hashData_;
  bool busy_ = false;
  bool unlimited_ = false;
  int retriesLeft_ = 0;
  bool manifest_ = true;
};
