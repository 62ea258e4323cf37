/*
 * Turns the bytes of an update manifest into a queue of archives to fetch, and each fetched
 * archive into files on disk. ManifestReceived compares versions and queues addresses through
 * AddFile; CDownloader then pairs SelectNext, which begins an attempt, with MarkResult, which ends
 * it and drops a finished file. FileReceived checks the hash list, then the signature, and only
 * then extracts. The current address is the key that ties these calls together, so AddFile refuses
 * one that is already listed.
 */
#include "downloadlib/update/CDownloadFileList.h"

#include <span>

#include "downloadlib/engine/extract/CreateExtractAction.h"
#include "downloadlib/engine/paths/CGetPath_V32.h"
#include "downloadlib/update/ChunkHash.h"
#include "downloadlib/update/UpdateSignature.h"
#include "ndx/nodrixqos/util/utSettings.h"
#include "sys/ExecutableVersion.h"
#include "sys/File.h"
#include "sys/Paths.h"
#include "xml/CXMLParserTavrel.h"

namespace {

// The manifest's value buffers: versions in 128 bytes, addresses in 256.
constexpr size_t kVersionCapacity = 128;
constexpr size_t kAddressCapacity = 256;

bool isEmpty(const char* text) { return text == nullptr || *text == '\0'; }

}  // namespace

CDownloadFileList::CDownloadFileList() = default;

CDownloadFileList::~CDownloadFileList() = default;

void CDownloadFileList::Log(std::string_view line) const {
  if (log_) log_(line);
}

int CDownloadFileList::AddFile(const char* url, const char* hashUrl, const char* name, const char* folder,
                               const char* signature) {
  // The null test has to come first because a null url would otherwise reach the file's
  // constructor. ManifestReceived ignores the 0 given for a duplicate and still answers kListDone.
  if (isEmpty(url) || FindByAddress(url) != nullptr) return 0;
  auto file = std::make_unique<CDownloadFile>(url, hashUrl, name, folder);
  // The raw pointer given as context stays valid after the move below: moving the unique_ptr moves
  // ownership, not the file itself.
  file->SetListener(this, file.get());
  if (!isEmpty(signature)) file->SetSignature(signature);
  files_.push_back(std::move(file));
  return 1;
}

CDownloadFile* CDownloadFileList::FindByAddress(const char* url) const {
  if (url == nullptr) return nullptr;
  for (const auto& file : files_) {
    if (file->Matches(url)) return file.get();
  }
  return nullptr;
}

CDownloadFile* CDownloadFileList::SelectNext() {
  for (const auto& file : files_) {
    // Asking has an effect: a file that answers true has begun its attempt, so the search stops
    // there and the caller has to end that attempt through MarkResult.
    if (file->TryBegin()) return file.get();
  }
  return nullptr;
}

bool CDownloadFileList::MarkResult(const char* url, bool ok) {
  CDownloadFile* file = FindByAddress(url);
  // EndAttempt answers true when the file is finished, be it by success or by its last failed
  // attempt. The removal below destroys it, so no session may still point at it; CDownloader
  // clears the session's progress file before it calls here.
  if (file == nullptr || !file->EndAttempt(ok)) return false;
  files_.remove_if([file](const std::unique_ptr<CDownloadFile>& f) { return f.get() == file; });
  return true;
}

void CDownloadFileList::SetUnlimited(bool unlimited) {
  for (const auto& file : files_) file->SetUnlimited(unlimited);
}

bool CDownloadFileList::EngineFolderReady() {
  const std::string folder = EngineFolderPath();
  if (folder.empty()) return false;
  if (sys::folderExists(folder) || sys::fileExists(folder)) return true;
  return sys::createFolders(folder) == sys::FileError::Ok;
}

int CDownloadFileList::ArchiveKind(const char* address) {
  if (address == nullptr) return kArchiveUnknown;
  std::string text(address);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  size_t dot = text.rfind('.');
  // A "." at index 0 has no name before it. "pkg/Engine.ZIP" is lowered and gives "zip";
  // "engine.7z?x=1" gives "7z?x=1", which matches neither kind, because a query stays part of the
  // text.
  if (dot == std::string::npos || dot == 0) return kArchiveUnknown;
  std::string_view extension = std::string_view(text).substr(dot + 1);
  if (extension == "7z") return kArchive7z;
  if (extension == "zip") return kArchiveZip;
  return kArchiveUnknown;
}

int CDownloadFileList::ExtractArchive(int type, const void* data, int64_t size, const char* targetFolder) {
  std::unique_ptr<IExtractAction> action = CreateExtractAction(type);
  if (!action) return kListExtractionFailed;
  // The action takes the size as two 32-bit halves, low half first: 4294967301 bytes become 5 and
  // 1. A negative size becomes 0.
  const uint64_t bits = static_cast<uint64_t>(size < 0 ? 0 : size);
  const int result = action->Extract(data, static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32), targetFolder);
  action.reset();
  if (result == kExtractOk) return kListDone;
  // No code other than kExtractOk counts as success, whatever an action may add
  // later.
  return result == 5 ? kListExtractionCode5 : kListExtractionFailed;
}

int CDownloadFileList::ManifestReceived(CDownloadFile* /*file*/, const unsigned char* data, int64_t length) {
  if (data == nullptr || length <= 0) return kListInvalidArguments;
  CXMLParserTavrel reader;
  {
    // The received bytes carry no terminator, and Parse takes a C string, so the copy supplies
    // one. It is freed at the end of this block, before the lookups start.
    const std::string copy(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    reader.Parse(copy.c_str());
  }
  // Checked before anything is queued: CDownloader ends the whole update on this code instead of
  // fetching archives that have nowhere to go.
  if (!EngineFolderReady()) return kListEngineFolderUnavailable;

  const std::string engineFolder = EngineFolderPath();
  const std::string enginePath = EngineExecutablePath();
  const std::string engineName = sys::fileNameOf(enginePath);
  CXMLElement* fileElement = reader.FindChild(reader.Root(), "file");
  char version[kVersionCapacity];
  // The lookups are nested without null tests; a missing element has to come out as an empty
  // version, which the next line turns into kListManifestUnusable.
  reader.Attribute(reader.FindChild(fileElement, engineName.c_str()), "ver", version, sizeof version);
  if (version[0] == '\0') return kListManifestUnusable;
  version_ = version;

  // Any difference, in either direction, makes the engine out of date; the empty
  // candidate only makes the count match a two-file manifest.
  const std::string installed = sys::executableFileVersion(enginePath);
  Log("[MeshloadLib] Current Version: " + installed + " / New Version: " + version_);
  std::vector<std::string> candidates;
  if (installed != version_) {
    candidates = {enginePath, std::string()};
  } else if (!sys::fileExists(enginePath)) {
    candidates = {enginePath};
  }
  Log("[MeshloadLib] Update File (Count: " + std::to_string(candidates.size()) + ")");

  char url[kAddressCapacity];
  char hash[kAddressCapacity];
  char signature[kAddressCapacity];
  // As many manifest entries as candidates means everything listed is needed, so one combined
  // archive replaces the single ones. With an outdated engine there are two candidates: two
  // entries select the combined archive, three lead to the loop, which fetches only the engine's
  // own. With no candidates the loop adds nothing.
  if (static_cast<size_t>(reader.ChildCount(fileElement)) == candidates.size()) {
    CXMLElement* all = reader.FindChild(reader.FindChild(reader.Root(), "all"), "all");
    reader.Attribute(all, "url", url, sizeof url);
    if (url[0] == '\0') return kListManifestUnusable;
    reader.Attribute(all, "hash", hash, sizeof hash);
    reader.Attribute(all, "sig", signature, sizeof signature);
    AddFile(url, hash, engineName.c_str(), engineFolder.c_str(), signature);
    return kListDone;
  }
  for (const std::string& candidate : candidates) {
    if (candidate.empty()) continue;
    // The folder keeps its trailing separator: "bin/engine.exe" splits into "bin/" and
    // "engine.exe". Without a separator npos + 1 wraps to 0, which leaves the folder empty and the
    // name whole.
    const size_t separator = candidate.find_last_of("/\\");
    const std::string folder = candidate.substr(0, separator + 1);
    const std::string name = candidate.substr(separator + 1);
    CXMLElement* entry = reader.FindChild(fileElement, name.c_str());
    reader.Attribute(entry, "url", url, sizeof url);
    if (url[0] == '\0') return kListManifestUnusable;
    reader.Attribute(entry, "hash", hash, sizeof hash);
    reader.Attribute(entry, "sig", signature, sizeof signature);
    AddFile(url, hash, name.c_str(), folder.c_str(), signature);
  }
  return kListDone;
}

int CDownloadFileList::FileReceived(CDownloadFile* file, const std::vector<unsigned char>* hashData,
                                    const unsigned char* data, int64_t length) {
  if (data == nullptr || file == nullptr || length <= 0) return kListInvalidArguments;
  const std::span<const uint8_t> body(data, static_cast<size_t>(length));
  // A null list skips this check and an empty one matches everything, so the hash list is optional
  // while the signature below is required of every archive.
  if (hashData != nullptr && !ChunkHashMatches(body, *hashData)) return kListHashMismatch;
  // The archive holds a program that will be started: no archive reader sees it
  // unless its publisher signed it.
  if (!UpdateSignatureValid(body, file->Signature(), utGetSetting(utSetting::UpdatePublicKey))) {
    return kListHashMismatch;
  }
  return ExtractArchive(ArchiveKind(file->Url().c_str()), data, length, file->Folder().c_str());
}
