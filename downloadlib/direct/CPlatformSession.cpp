#include "downloadlib/direct/CPlatformSession.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <utility>

#include "downloadlib/DownloadLibTypes.h"
#include "downloadlib/ServiceLog.h"
#include "downloadlib/direct/DirectRouteSupport.h"
#include "downloadlib/update/HttpUrl.h"
#include "ndx/nodrixqos/core/tvCString.h"
#include "ndx/nodrixqos/core/tvTextConvert.h"
#include "ndx/nodrixqos/layers/tvIHttpClientExLayer.h"
#include "ndx/nodrixqos/platform/cpCQoS.h"
#include "ndx/nodrixqos/platform/cpCQoSContextAction.h"
#include "sys/Paths.h"

CPlatformSession::CPlatformSession() = default;

CPlatformSession::~CPlatformSession() {
  *alive_ = false;
  if (retryTimer_) retryTimer_->Stop();
  TearDown();
  CloseLocalFile();
}

void CPlatformSession::SetSessionListener(IPlatFormSessionEventListener* listener, void* context) {
  listener_ = listener;
  listenerContext_ = context;
}

void CPlatformSession::SetFullSpeed(int flag) { fullSpeed_ = flag; }

void CPlatformSession::StartSession(const std::vector<std::unique_ptr<JobFileEntry>>& entries,
                                    const std::map<int, int64_t>& measuredSizes) {
  if (!files_.empty() || finished_) return;
  // An entry without a name is kept: opening it fails with a clear reason
  // instead of the file being skipped without a word.
  for (const std::unique_ptr<JobFileEntry>& source : entries) {
    if (!source || source->url.empty() || source->folder.empty()) continue;
    Record record;
    record.entry.index = source->index;
    record.entry.url = source->url;
    record.entry.folder = source->folder;
    record.entry.name = source->name;
    std::memcpy(record.entry.key, source->key, sizeof record.entry.key);
    if (source->size >= 0) {
      record.entry.size = source->size;
    } else {
      const auto measured = measuredSizes.find(source->index);
      record.entry.size = measured != measuredSizes.end() ? measured->second : 0;
    }
    record.entry.received = 0;
    record.entry.startOffset = 0;
    record.entry.options = source->options;
    files_.push_back(std::move(record));
  }
  current_ = 0;
  if (!Current()) return;
  LoadCandidates();
  MakeRequest(true);
}

const JobFileEntry* CPlatformSession::CurrentRecord() const {
  return current_ < files_.size() ? &files_[current_].entry : nullptr;
}

int64_t CPlatformSession::CurrentFileBytes() const {
  return current_ < files_.size() ? files_[current_].present : 0;
}

void CPlatformSession::GetSessionReport(PlatformReportRecord* records, int* count) const {
  int n = 0;
  for (const Record& r : files_) {
    if (r.entry.received <= 0) continue;
    if (records) FillReportRecord(&records[n], r.entry.key, r.entry.url, r.entry.received);
    ++n;
  }
  if (count) *count = n;
}

void CPlatformSession::LoadCandidates() {
  const Record* r = Current();
  candidates_ = r ? directroute::splitCandidates(r->entry.url) : std::vector<std::string>();
  candidateIndex_ = 0;
  url_ = candidates_.empty() ? std::string() : candidates_.front();
  redirects_ = 0;
}

bool CPlatformSession::OpenLocalFile(std::string* reason) {
  CloseLocalFile();
  Record* r = Current();
  if (!r) return false;
  // A name from the URL can be anything the server's path ends with; one that
  // does not name a file inside the folder is never opened.
  const std::string refused = directroute::refusedFileName(r->entry.name);
  if (!refused.empty()) {
    servicelog::WriteFormatted("[MeshloadLib] Local FileName Refused(%s) : %s", r->entry.name.c_str(), url_.c_str());
    *reason = r->entry.url + " : local file name \"" + r->entry.name + "\" refused, " + refused;
    return false;
  }
  const std::string fullPath = directroute::localPath(r->entry.folder, r->entry.name);
  // A missing folder shows as the failure to create the file below.
  sys::createFolders(sys::parentOf(fullPath));

  // The first opening in the session makes a new file: what was under the name
  // before is replaced, never written into (it may be linked from elsewhere),
  // and a link, FIFO or folder there is refused. Later openings continue only
  // the file this session made, so the next request goes on after its bytes.
  sys::File file;
  sys::FileError error =
      r->opened ? file.reopen(fullPath, r->identity) : file.open(fullPath, sys::File::Mode::CreateNew);
  int64_t size = 0;
  if (error == sys::FileError::Ok) error = file.seekToEnd(&size);
  if (error != sys::FileError::Ok) {
    servicelog::WriteFormatted("[MeshloadLib] CreateFile Failed(%d) : %s", static_cast<int>(error), fullPath.c_str());
    *reason = r->entry.url + " : local file \"" + fullPath + "\" cannot be written, " + sys::describe(error);
    return false;
  }
  file_ = std::move(file);
  path_ = fullPath;
  r->opened = true;
  r->identity = file_.identity();
  bytesTotal_ += size - r->present;
  r->present = size;
  r->entry.startOffset = size;
  diskFull_ = false;
  if (listener_) listener_->OnFileOpened(path_.c_str(), listenerContext_);
  return true;
}

void CPlatformSession::CloseLocalFile() {
  file_.close();
  path_.clear();
}

void CPlatformSession::DropBytesOfCurrentFile(int64_t newPresent) {
  Record* r = Current();
  if (!r) return;
  bytesTotal_ += newPresent - r->present;
  r->present = newPresent;
  r->entry.startOffset = newPresent;
}

void CPlatformSession::MakeRequest(bool resetAttempts) {
  if (finished_) return;
  if (resetAttempts) attempts_ = 0;

  const std::shared_ptr<bool> alive = alive_;
  std::string reason;
  if (!OpenLocalFile(&reason)) {
    if (!*alive) return;
    servicelog::WriteFormatted("[MeshloadLib] WriteFileOpen Failed : %s", url_.c_str());
    Fail(reason.empty() ? url_ : reason);
    return;
  }
  if (!*alive) return;
  requestOffset_ = Current()->present;
  char range[40];
  std::snprintf(range, sizeof range, "bytes=%" PRId64 "-", requestOffset_);

  directroute::LibraryLockGuard guard;
  tvSmartPtr<tvIQoSContext> context;
  tvIHttpClientExLayer* http = nullptr;
  if (context.CreateInstance(CID_cpCQoSContext) &&
      tvSucceeded(context->Open(kQoSActionOwn, kQoSEventConnectFailed | kQoSEventIdleTimeout, nullptr))) {
    const int32_t connectTimeout = kConnectTimeoutSeconds;
    const int32_t idleLimit = kIdleLimitSeconds;
    const uint32_t limit = fullSpeed_ ? kFullSpeedLimit : kReducedSpeedLimit;
    context->SetOption(kQoSOptionConnectTimeout, &connectTimeout);
    context->SetOption(kQoSOptionIdleLimit, &idleLimit);
    if (tvSucceeded(context->AddLayer(CID_nwCHttpClientExLayer, false))) {
      context->SetAction(kQoSActionOwnReceiveOnly);
      context->SetActionLimit(0, &limit);
      const uint32_t left = ReceiveBudgetLeft(limit);
      context->SetActionLimit(kQoSLimitReceiveBudget, &left);
      http = dynamic_cast<tvIHttpClientExLayer*>(context->GetTopLayer());
    }
  }
  ++attempts_;
  if (!http) {
    // No connection could even be built (all socket slots taken): a failed
    // request like any other.
    if (context) {
      context->Close();
      directroute::deferRelease(std::move(context));
    }
    CloseLocalFile();
    ScheduleRetry();
    return;
  }
  stack_ = context;
  http_ = http;
  http->SetEventListener(this, 0);
  if (tvSucceeded(http->OpenUrl(url_.c_str()))) {
    http->SetRequestHeader("Range", range);
    http->SendGet();
  } else {
    // An unusable URL or a host without address connects nothing, so no event
    // would ever follow: close it from the loop, which reports it like a lost
    // connection.
    stack_->RequestClose();
  }
}

void CPlatformSession::CountReceived(int64_t bytes) {
  const cpCQoS* manager = cpCQoS::Instance();
  if (!manager) return;
  if (!meterStarted_ || manager->SliceCount() != meterTick_) {
    meterStarted_ = true;
    meterTick_ = manager->SliceCount();
    receivedThisTick_ = 0;
  }
  receivedThisTick_ += bytes;
}

uint32_t CPlatformSession::ReceiveBudgetLeft(uint32_t limit) const {
  const cpCQoS* manager = cpCQoS::Instance();
  // Without the manager's count the connection waits for its first slice tick.
  if (!manager) return 0;
  // The session's first bytes: only the part of the slice that is left, so that
  // the first slice holds the limit too.
  if (!meterStarted_) return manager->SliceShareLeft(limit);
  const uint32_t share = manager->SliceShare(limit);
  if (manager->SliceCount() != meterTick_) return share;
  return receivedThisTick_ >= share ? 0 : share - static_cast<uint32_t>(receivedThisTick_);
}

void CPlatformSession::AbandonRequest() {
  // A copy: the close reports back into this session, which drops stack_.
  tvSmartPtr<tvIQoSContext> stack = stack_;
  if (stack) stack->Close();
}

void CPlatformSession::TearDown() {
  if (http_) http_->SetEventListener(nullptr, 0);
  http_ = nullptr;
  if (stack_) {
    tvSmartPtr<tvIQoSContext> stack = std::move(stack_);
    stack->Close();
    directroute::deferRelease(std::move(stack));
  }
}

void CPlatformSession::Fail(const std::string& text) {
  finished_ = true;
  TearDown();
  CloseLocalFile();
  if (listener_) listener_->OnSessionFailed(listenerContext_, text.c_str());
}

bool CPlatformSession::NextCandidate() {
  attempts_ = 0;
  ++candidateIndex_;
  if (candidateIndex_ >= candidates_.size()) {
    servicelog::WriteFormatted("[MeshloadLib] TryMax Over : %s", url_.c_str());
    Fail(url_);
    return false;
  }
  url_ = candidates_[candidateIndex_];
  redirects_ = 0;
  return true;
}

void CPlatformSession::ScheduleRetry() {
  if (finished_) return;
  if (!retryTimer_ && !retryTimer_.CreateInstance(CID_cpCTimer)) return;
  retryTimer_->Start(kRetryDelayMs, &CPlatformSession::OnRetryTimer, this, kRetryTimerTag, tvSmartPtr<>());
}

void CPlatformSession::OnRetryTimer(void* self) {
  auto* session = static_cast<CPlatformSession*>(self);
  session->retryTimer_->Stop();
  session->Retry();
}

void CPlatformSession::Retry() {
  if (finished_ || stack_) return;
  if (attempts_ >= kRequestsPerCandidate && !NextCandidate()) return;
  MakeRequest(false);
}

void CPlatformSession::OnHttpConnected(int32_t) {}

void CPlatformSession::OnHttpHead(int32_t) {
  if (!stack_ || !http_) return;
  int32_t status = 0;
  http_->GetStatusCode(&status);
  if (status == 200 || status == 206) {
    // A body without a length (chunked, or ended by closing) cannot tell a whole
    // file from a cut one, and its framing would land in the file.
    int64_t length = 0;
    http_->GetContentLength(&length);
    if (length == tvIHttpClientExLayer::kNoContentLength) {
      AbandonRequest();
      return;
    }
  }
  switch (status) {
    case 200:
      redirects_ = 0;
      // The whole file to a ranged request: it starts over, never appended
      // behind the bytes already there.
      if (requestOffset_ > 0) {
        if (file_.truncate(0) != sys::FileError::Ok || file_.seek(0) != sys::FileError::Ok) {
          AbandonRequest();
          return;
        }
        DropBytesOfCurrentFile(0);
        requestOffset_ = 0;
      }
      return;
    case 206: {
      redirects_ = 0;
      tvCString value;
      directroute::ContentRange range;
      const bool described = tvSucceeded(http_->GetResponseHeader("Content-Range", value)) &&
                             directroute::parseContentRange(value.c_str(), &range);
      // Only a part that continues the file where it ends and runs to the file's
      // end can be used: a shorter one would leave a short file counted complete.
      if (!described || range.first != requestOffset_ || (range.total >= 0 && range.last + 1 != range.total)) {
        AbandonRequest();
      }
      return;
    }
    case 302:
    case 303: {
      tvCString location;
      tvCString converted;
      if (tvSucceeded(http_->GetResponseHeader("Location:", location))) tvUtf8ToAnsi(location, converted);
      const std::string target = httpurl::ResolveReference(url_, converted.c_str());
      TearDown();
      CloseLocalFile();
      if (target.empty()) {
        servicelog::WriteFormatted("[MeshloadLib] eNWHSC_HTTP_SEEOTHER  : %s", url_.c_str());
        Fail(url_);
        return;
      }
      if (++redirects_ > kMaxConsecutiveRedirects) {
        servicelog::WriteFormatted("[MeshloadLib] Redirect Max Over : %s", url_.c_str());
        if (NextCandidate()) MakeRequest(true);
        return;
      }
      url_ = target;
      MakeRequest(true);
      return;
    }
    case 416:
      redirects_ = 0;
      CompleteFile();
      return;
    default: {
      AbandonRequest();
      return;
    }
  }
}

int32_t CPlatformSession::OnHttpData(int32_t, const uint8_t* data, int32_t length) {
  Record* r = Current();
  if (!stack_ || !r || !file_.isOpen() || diskFull_ || length <= 0) return length;

  size_t written = 0;
  const sys::FileError error = file_.write(data, static_cast<size_t>(length), &written);
  // What reached the disk is counted, also from a write that failed part-way, so
  // that the count always matches the file and the next request starts there.
  const int64_t counted = static_cast<int64_t>(written);
  CountReceived(length);
  r->present += counted;
  r->entry.received += counted;
  bytesTotal_ += counted;

  if (error != sys::FileError::Ok) {
    const int64_t free = sys::freeBytes(r->entry.folder);
    if (error == sys::FileError::DiskFull || free <= 0) {
      // The rest of the body could only be dropped: end the request now, tell
      // the host (which stops the job) and make no further request.
      diskFull_ = true;
      finished_ = true;
      TearDown();
      CloseLocalFile();
      if (listener_) listener_->OnSessionNotice(listenerContext_, LIB_NOTICE_DISK_FULL, url_.c_str());
      return length;
    }
    // Any other write failure ends this request; the retry continues after the
    // bytes that are on disk.
    TearDown();
    CloseLocalFile();
    ScheduleRetry();
    return length;
  }
  if (listener_) listener_->OnSessionProgress(listenerContext_);
  return length;
}

void CPlatformSession::OnHttpComplete(int32_t) {
  if (!stack_) return;
  CompleteFile();
}

void CPlatformSession::CompleteFile() {
  CloseLocalFile();
  TearDown();
  const size_t finishedIndex = current_;
  ++current_;
  if (Current()) LoadCandidates();
  const std::shared_ptr<bool> alive = alive_;
  if (finishedIndex < files_.size() && listener_) {
    listener_->OnFileComplete(listenerContext_, files_[finishedIndex].entry);
    if (!*alive) return;
  }
  if (Current()) {
    MakeRequest(true);
    return;
  }
  finished_ = true;
  if (listener_) listener_->OnSessionComplete(listenerContext_);
}

void CPlatformSession::OnHttpSendDrained(int32_t) {}

void CPlatformSession::OnHttpClosed(int32_t) {
  if (!stack_) return;
  TearDown();
  CloseLocalFile();
  ScheduleRetry();
}

void CPlatformSession::OnHttpConnectTimeout(int32_t) { AbandonRequest(); }

void CPlatformSession::OnHttpRecvTimeout(int32_t) { AbandonRequest(); }

void CPlatformSession::OnHttpHostUnreach(int32_t) {}
