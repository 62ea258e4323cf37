#include "downloadlib/update/CDownloadFile.h"

namespace {

bool isEmpty(const char* text) { return text == nullptr || *text == '\0'; }

}  // namespace

CDownloadFile::CDownloadFile(const char* url, const char* hashUrl, const char* name, const char* folder) {
  // Without a URL nothing is set, which leaves the file looking like the manifest.
  if (isEmpty(url)) return;
  url_ = url;
  if (!isEmpty(hashUrl)) {
    hashUrl_ = hashUrl;
    hashData_ = std::make_unique<std::vector<unsigned char>>();
  }
  if (!isEmpty(name)) name_ = name;
  if (!isEmpty(folder)) folder_ = folder;
  retriesLeft_ = kAttempts;
  manifest_ = !hashData_ && name_.empty() && folder_.empty();
}

CDownloadFile::~CDownloadFile() = default;

void CDownloadFile::SetListener(IDownloadFileEventListener* listener, CDownloadFile* context) {
  listener_ = listener;
  listenerContext_ = context;
}

const std::string& CDownloadFile::CurrentAddress() const { return hashUrl_.empty() ? url_ : hashUrl_; }

bool CDownloadFile::Matches(const char* text) const { return text != nullptr && CurrentAddress() == text; }

bool CDownloadFile::NextUrl(std::string& out) {
  out = CurrentAddress();
  return true;
}

bool CDownloadFile::IsDone() { return lastMode_ != kModeHashData; }

int CDownloadFile::ModeOf(const char* url) {
  if (isEmpty(url)) return kModeNone;
  if (IsManifest()) return kModeManifest;
  if (hashUrl_ == url) return kModeHashData;
  if (url_ == url) return kModeData;
  return kModeNone;
}

int CDownloadFile::Consume(const char* url, const unsigned char* data, int64_t length, int* mode) {
  // An empty URL is refused like a missing one: it would otherwise equal the
  // emptied hash address and overwrite the kept hash list.
  if (isEmpty(url) || data == nullptr || length <= 0 || mode == nullptr || listener_ == nullptr) return kListInvalidArguments;
  if (IsManifest()) {
    lastMode_ = *mode = kModeManifest;
    return listener_->ManifestReceived(listenerContext_, data, length);
  }
  if (hashUrl_ != url) {
    if (url_ != url) return kListUnknownUrl;
    lastMode_ = *mode = kModeData;
    return listener_->FileReceived(listenerContext_, hashData_.get(), data, length);
  }
  lastMode_ = *mode = kModeHashData;
  if (!hashData_) return kListUnknownUrl;
  hashUrl_.clear();
  hashData_->assign(data, data + length);
  return kListDone;
}

bool CDownloadFile::TryBegin() {
  if (busy_) return false;
  if (!unlimited_ && --retriesLeft_ < 0) return false;
  busy_ = true;
  return true;
}

bool CDownloadFile::EndAttempt(bool ok) {
  busy_ = false;
  // A published hash list is never given up: the archive carries code that is run
  // later, so an attempt whose hash list did not arrive fetches the list again.
  return ok || retriesLeft_ <= 0;
}
