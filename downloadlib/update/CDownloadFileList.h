// The files the engine updater still has to fetch, and the rules that fill the
// list from the update manifest and finish each downloaded archive.
//
// The list starts with the manifest. When the manifest arrives the list compares
// its engine version with the installed engine program and adds the archives to
// fetch; when an archive arrives the list checks it against its hash list and
// unpacks it into its folder with the action for its kind. The list owns its
// files; it never retries by itself (the updater selects a file again).
//
// ManifestReceived and FileReceived answer a DownloadFileListResult
// (CDownloadFile.h).
//
// Worker thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "downloadlib/update/CDownloadFile.h"
#include "downloadlib/update/IDownloadFileEventListener.h"

class CDownloadFileList : public IDownloadFileEventListener {
 public:
  // Receives the service log lines the list writes ("[MeshloadLib] ..."); the
  // updater passes the service log's line writer.
  using LogSink = std::function<void(std::string_view line)>;

  CDownloadFileList();
  virtual ~CDownloadFileList();
  CDownloadFileList(const CDownloadFileList&) = delete;
  CDownloadFileList& operator=(const CDownloadFileList&) = delete;

  void SetLogSink(LogSink sink) { log_ = std::move(sink); }

  // Appends a file (CDownloadFile's constructor) listening to this list, with the
  // signature its data must carry (base64; null or empty for none). Returns 1
  // when added; 0 when url is missing or empty, or a file's current address
  // already equals url.
  int AddFile(const char* url, const char* hashUrl, const char* name, const char* folder,
              const char* signature = nullptr);
  // The first file whose current address equals url exactly; null when none.
  CDownloadFile* FindByAddress(const char* url) const;
  // The first file, in list order, that agrees to begin an attempt; null when none.
  CDownloadFile* SelectNext();
  // Ends the attempt of the file at url; a finished file leaves the list and is
  // destroyed. True when a file left the list.
  bool MarkResult(const char* url, bool ok);
  // Sets or clears the unlimited-attempts mark of every file.
  void SetUnlimited(bool unlimited);

  bool HasFiles() const { return !files_.empty(); }
  int FileCount() const { return static_cast<int>(files_.size()); }
  // The manifest's engine version once read; empty before.
  const std::string& Version() const { return version_; }

  // True when the engine folder exists or could be created.
  static bool EngineFolderReady();
  // kArchive7z or kArchiveZip from the text after the last "." of address,
  // compared without regard to case; kArchiveUnknown for any other text, no ".",
  // or a "." at the start.
  static int ArchiveKind(const char* address);
  // Extracts size bytes at data into targetFolder with the action for type (an
  // ArchiveType) and maps its result: kExtractOk becomes kListDone, an action's
  // own code 5 becomes kListExtractionCode5, and every other code, like a type
  // without action, becomes kListExtractionFailed.
  static int ExtractArchive(int type, const void* data, int64_t size, const char* targetFolder);

  // IDownloadFileEventListener. FileReceived answers kListHashMismatch, before
  // any archive reader sees the data, also when the data's signature does not
  // verify against the update-public-key setting (or either is missing).
  int ManifestReceived(CDownloadFile* file, const unsigned char* data, int64_t length) override;
  int FileReceived(CDownloadFile* file, const std::vector<unsigned char>* hashData, const unsigned char* data,
                   int64_t length) override;

 private:
  void Log(std::string_view line) const;

  std::list<std::unique_ptr<CDownloadFile>> files_;
  std::string version_;
  LogSink log_;
};
