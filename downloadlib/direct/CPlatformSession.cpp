#include "downloadlib/direct/CPlatformSession.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "downloadlib/base/DownloadLibTypes.h"
#include "downloadlib/base/ServiceLog.h"
#include "downloadlib/direct/DirectRouteSupport.h"
#include "downloadlib/http/HttpUrl.h"
#include "downloadlib/rules/TransferRules.h"
#include "ndx/nodrixqos/platform/cpCQoSContextAction.h"
#include "ndx/nodrixqos/util/utSettings.h"
#include "sys/Clock.h"
#include "sys/Paths.h"

CPlatformSession::CPlatformSession() = default;

CPlatformSession::~CPlatformSession() {
  retry_.Stop();
  TearDown();
  CloseLocalFile();
  // A stopped job keeps how far its files got for the next run.
  SaveRecord(true);
}

void CPlatformSession::SetSessionListener(IPlatFormSessionEventListener* listener, void* context) {
  listener_ = listener;
  listenerContext_ = context;
}

void CPlatformSession::SetFullSpeed(int flag) { fullSpeed_ = flag; }

void CPlatformSession::FollowReceiveLimit() {
  const uint32_t limit = ReceiveLimit();
  if (!exchange_.Running() || limit == requestLimit_) return;
  requestLimit_ = limit;
  exchange_.SetReceiveLimit(limit);
}

uint32_t CPlatformSession::ReceiveLimit() const {
  const uint32_t rate = fullSpeed_ ? kFullSpeedLimit : kReducedSpeedLimit;
  const uint32_t player = utDownloadLimitBytes();
  return player > 0 ? std::min(rate, player) : rate;
}

void CPlatformSession::SetVerifyPieces(bool verify) { verifyPieces_ = verify; }

void CPlatformSession::SetResumeRecord(std::string path, std::vector<DirectResumeFile> resumeFrom) {
  recordPath_ = std::move(path);
  resumeFrom_ = std::move(resumeFrom);
}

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
      record.announced = source->size;
    } else if (const auto measured = measuredSizes.find(source->index); measured != measuredSizes.end()) {
      record.announced = measured->second;
    }
    record.entry.size = std::max<int64_t>(record.announced, 0);
    record.entry.received = 0;
    record.entry.startOffset = 0;
    record.entry.options = source->options;
    // An earlier run's file continues only when its version can be named to the
    // server again and the length announced now is still that version's: else
    // the file is made anew.
    const DirectResumeFile* earlier = directresume::Find(resumeFrom_, source->url, source->folder, source->name);
    if (earlier && !earlier->validator.empty() && earlier->identity != sys::FileIdentity{} &&
        (record.announced < 0 || earlier->total == record.announced)) {
      record.opened = true;
      record.resumed = true;
      record.identity = earlier->identity;
      record.validator = earlier->validator;
      record.versionTotal = earlier->total;
      record.recordedComplete = earlier->complete;
      // Counted as present now so that the progress starts where the run left
      // off; the opening sets the exact figure.
      record.present = std::max<int64_t>(sys::fileSize(transferrules::localPath(source->folder, source->name)), 0);
      bytesTotal_ += record.present;
      resumedBytes_ += record.present;
    }
    files_.push_back(std::move(record));
  }
  current_ = 0;
  if (!Current()) return;
  LoadCandidates();
  MakeRequest();
}

const JobFileEntry* CPlatformSession::CurrentRecord() const {
  return current_ < files_.size() ? &files_[current_].entry : nullptr;
}

int64_t CPlatformSession::CurrentFileBytes() const {
  return current_ < files_.size() ? files_[current_].present - files_[current_].repairBytes : 0;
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
  plan_ = RequestPlan(r ? r->entry.url : std::string(), requestrules::kDirectDownload);
}

bool CPlatformSession::OpenLocalFile(std::string* reason) {
  CloseLocalFile();
  Record* r = Current();
  if (!r) return false;
  // A name from the URL can be anything the server's path ends with; one that
  // does not name a file inside the folder is never opened.
  const std::string refused = transferrules::refusedFileName(r->entry.name);
  if (!refused.empty()) {
    servicelog::WriteFormatted("[MeshloadLib] Local FileName Refused(%s) : %s", r->entry.name.c_str(),
                               plan_.Url().c_str());
    *reason = "local file name \"" + r->entry.name + "\" refused, " + refused;
    return false;
  }
  const std::string fullPath = transferrules::localPath(r->entry.folder, r->entry.name);
  // A missing folder shows as the failure to create the file below.
  sys::createFolders(sys::parentOf(fullPath));

  // The first opening in the session makes a new file: what was under the name
  // before is replaced, never written into (it may be linked from elsewhere),
  // and a link, FIFO or folder there is refused. Later openings continue only
  // the file this session made, so the next request goes on after its bytes.
  sys::File file;
  sys::FileError error =
      r->opened ? file.reopen(fullPath, r->identity) : file.open(fullPath, sys::File::Mode::CreateNew);
  const bool resuming = r->resumed;
  r->resumed = false;
  if (resuming && error == sys::FileError::NotSameFile) {
    // Another file than the earlier run made is under the name now: it is
    // replaced like any leftover, never written into, and the file starts anew.
    servicelog::WriteFormatted("[MeshloadLib] Resume Refused, Not The Same File : %s", fullPath.c_str());
    r->validator.clear();
    r->versionTotal = -1;
    r->recordedComplete = false;
    error = file.open(fullPath, sys::File::Mode::CreateNew);
  }
  int64_t size = 0;
  if (error == sys::FileError::Ok) error = file.seekToEnd(&size);
  // An earlier run's file longer than its version cannot be that version's
  // bytes: it starts over.
  if (error == sys::FileError::Ok && resuming && r->versionTotal >= 0 && size > r->versionTotal) {
    error = file.truncate(0);
    if (error == sys::FileError::Ok) error = file.seek(0);
    size = 0;
    r->validator.clear();
    r->versionTotal = -1;
    r->recordedComplete = false;
  }
  if (error != sys::FileError::Ok) {
    servicelog::WriteFormatted("[MeshloadLib] CreateFile Failed(%d) : %s", static_cast<int>(error), fullPath.c_str());
    *reason = "local file \"" + fullPath + "\" cannot be written, " + sys::describe(error);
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

bool CPlatformSession::StartFileOver() {
  Record* r = Current();
  if (!r || file_.truncate(0) != sys::FileError::Ok || file_.seek(0) != sys::FileError::Ok) return false;
  ClearRepairs();
  digest_.Finish();
  digested_ = 0;
  bytesTotal_ -= r->present;
  r->present = 0;
  r->entry.startOffset = 0;
  requestOffset_ = 0;
  // The next answer from the first byte names the version anew.
  r->validator.clear();
  r->versionTotal = -1;
  if (r->verifier) r->verifier->RestartAt(0);
  SaveRecord(true);
  return true;
}

bool CPlatformSession::DropFrom(int64_t offset) {
  Record* r = Current();
  if (!r) return false;
  if (offset <= 0) return StartFileOver();
  if (offset >= r->present) return true;
  if (file_.truncate(offset) != sys::FileError::Ok || file_.seek(offset) != sys::FileError::Ok) return false;
  // A digest cannot be taken back to an offset.
  if (digested_ > offset) digested_ = -1;
  bytesTotal_ -= r->present - offset;
  r->present = offset;
  r->entry.startOffset = offset;
  if (r->verifier) r->verifier->RestartAt(offset);
  SaveRecord(true);
  return true;
}

bool CPlatformSession::FetchMetainfo() {
  const Record* r = Current();
  // Nothing to check in an empty file, or one of unknown size.
  if (!verifyPieces_ || !r || r->announced <= 0) return false;
  HttpExchange::Settings settings;
  settings.connectTimeoutSeconds = directroute::kRequestTimeoutSeconds;
  settings.idleLimitSeconds = directroute::kRequestTimeoutSeconds;
  metainfo_.clear();
  fetchingMetainfo_ = true;
  if (!exchange_.Open(settings, this, plan_.Candidate() + ".torrent")) {
    fetchingMetainfo_ = false;
    return false;
  }
  return true;
}

void CPlatformSession::EndMetainfo(bool closed) {
  fetchingMetainfo_ = false;
  TearDown();
  Record* r = Current();
  if (r && !metainfo_.empty()) {
    std::optional<PieceVerifier> verifier = PieceVerifier::FromMetainfo(metainfo_, r->announced);
    if (verifier) {
      r->verifier = std::make_unique<PieceVerifier>(std::move(*verifier));
    } else {
      servicelog::WriteFormatted("[MeshloadLib] Metainfo Not Of The File : %s.torrent", plan_.Candidate().c_str());
    }
  }
  std::string().swap(metainfo_);
  // After a closed connection the file's request waits for the retry timer, as
  // every request after a closing does.
  if (closed) {
    RetryLater(RequestPlan::Decision{});
  } else {
    MakeRequest();
  }
}

bool CPlatformSession::CatchUpPieces() {
  Record* r = Current();
  PieceVerifier* verifier = r ? r->verifier.get() : nullptr;
  if (!verifier) return true;
  if (verifier->Hashed() > r->present) verifier->RestartAt(r->present);
  if (verifier->Hashed() == r->present) return true;
  // The bytes are read back through a second opening of the very file written.
  sys::File reader;
  bool readable = reader.open(path_, sys::File::Mode::ReadOnly) == sys::FileError::Ok &&
                  reader.identity() == file_.identity() && reader.seek(verifier->Hashed()) == sys::FileError::Ok;
  std::vector<uint8_t> block(1 << 20);
  while (readable && verifier->Hashed() < r->present) {
    // Reads end at piece ends, so that a failed piece leaves no bytes of the
    // next one unread.
    const int64_t at = verifier->Hashed();
    const int64_t until = std::min(r->present, verifier->PieceEnd(at / verifier->PieceLength()));
    const size_t want = static_cast<size_t>(std::min<int64_t>(until - at, static_cast<int64_t>(block.size())));
    size_t got = 0;
    if (reader.read(block.data(), want, &got) != sys::FileError::Ok || got == 0) {
      readable = false;
      break;
    }
    Digest(at, block.data(), got);
    const int64_t bad = verifier->Feed(block.data(), got);
    if (bad < 0) continue;
    servicelog::WriteFormatted("[MeshloadLib] Piece Check Failed(%" PRId64 ") : %s", bad, path_.c_str());
    // The last piece on disk is the file's end: dropping it fetches it with
    // the rest. One inside the file is fetched again by range, alone.
    if (verifier->PieceEnd(bad) >= r->present) break;
    AddRepair(bad);
    readable = reader.seek(verifier->RestartAt(verifier->PieceEnd(bad))) == sys::FileError::Ok;
  }
  // What could not be read back is fetched again.
  if (!DropFrom(readable ? verifier->Hashed() : verifier->RestartAt(0))) {
    Fail(plan_.Url(), "local file \"" + path_ + "\" cannot be rewritten");
    return false;
  }
  return true;
}

void CPlatformSession::AddRepair(int64_t piece) {
  Record* r = Current();
  const int64_t first = r->verifier->PieceStart(piece);
  const int64_t end = r->verifier->PieceEnd(piece);
  if (!r->repairs.empty() && r->repairs.back().second == first) {
    r->repairs.back().second = end;
  } else {
    r->repairs.emplace_back(first, end);
  }
  r->repairBytes += end - first;
  bytesTotal_ -= end - first;
  // The damaged bytes went into the digest; the repaired file is read again.
  digested_ = -1;
}

void CPlatformSession::Digest(int64_t offset, const uint8_t* data, size_t length) {
  if (!digestFiles_ || offset != digested_ || length == 0) return;
  digest_.Update(data, length);
  digested_ += static_cast<int64_t>(length);
}

void CPlatformSession::ClearRepairs() {
  Record* r = Current();
  if (!r) return;
  bytesTotal_ += r->repairBytes;
  r->repairBytes = 0;
  r->repairs.clear();
  repairing_ = false;
  repairPiece_.clear();
}

void CPlatformSession::RepairData(const uint8_t* data, size_t length) {
  Record* r = Current();
  budget_.Count(static_cast<int64_t>(length));
  r->entry.received += static_cast<int64_t>(length);
  while (length > 0 && !r->repairs.empty()) {
    std::pair<int64_t, int64_t>& run = r->repairs.front();
    const int64_t piece = run.first / r->verifier->PieceLength();
    const size_t pieceBytes = static_cast<size_t>(r->verifier->PieceEnd(piece) - run.first);
    const size_t take = std::min(pieceBytes - repairPiece_.size(), length);
    repairPiece_.append(reinterpret_cast<const char*>(data), take);
    data += take;
    length -= take;
    if (repairPiece_.size() < pieceBytes) break;
    const auto* bytes = reinterpret_cast<const uint8_t*>(repairPiece_.data());
    if (!r->verifier->PieceMatches(piece, bytes, pieceBytes)) {
      PieceFailed(piece);
      return;
    }
    size_t written = 0;
    sys::FileError error = file_.seek(run.first);
    if (error == sys::FileError::Ok) error = file_.write(bytes, pieceBytes, &written);
    if (error != sys::FileError::Ok || written != pieceBytes) {
      // The piece stays damaged on disk and is asked for again.
      why_ = "local file \"" + path_ + "\" cannot be written, " + sys::describe(error);
      TearDown();
      CloseLocalFile();
      RetryLater(plan_.Failed(requestBytes_ > 0));
      return;
    }
    repairPiece_.clear();
    run.first += static_cast<int64_t>(pieceBytes);
    r->repairBytes -= static_cast<int64_t>(pieceBytes);
    bytesTotal_ += static_cast<int64_t>(pieceBytes);
    requestBytes_ += static_cast<int64_t>(pieceBytes);
    if (run.first == run.second) {
      r->repairs.erase(r->repairs.begin());
      r->repaired = r->repairs.empty();
      break;
    }
  }
  if (listener_) listener_->OnSessionProgress(listenerContext_);
}

void CPlatformSession::PieceFailed(int64_t piece) {
  Record* r = Current();
  servicelog::WriteFormatted("[MeshloadLib] Piece Check Failed(%" PRId64 ") : %s", piece, plan_.Url().c_str());
  why_ = "piece " + std::to_string(piece) + " failed its SHA-1 check";
  TearDown();
  // A repaired piece never reached the file; one written in order is dropped.
  if (repairing_) {
    repairing_ = false;
    repairPiece_.clear();
  } else if (!DropFrom(piece * r->verifier->PieceLength())) {
    Fail(plan_.Url(), "local file \"" + path_ + "\" cannot be rewritten");
    return;
  }
  CloseLocalFile();
  // Another alternative may have the piece right; the last one is tried like
  // any failed request, so a file whose pieces keep failing fails.
  const bool another = plan_.Candidate() != plan_.Candidates().back();
  RetryLater(another ? plan_.UsedUp(RequestPlan::Why::UnusableAnswer) : plan_.Failed(false));
}

std::string CPlatformSession::AnswerValidator() const {
  return directroute::rangeValidator(exchange_.ResponseHeader("ETag:").value_or(""),
                                     exchange_.ResponseHeader("Last-Modified:").value_or(""));
}

void CPlatformSession::RememberVersion(int64_t total) {
  Record* r = Current();
  if (!r) return;
  r->validator = AnswerValidator();
  r->versionTotal = total;
  SaveRecord(true);
}

void CPlatformSession::SaveRecord(bool force) {
  if (recordPath_.empty()) return;
  const int64_t now = sys::now().seconds;
  if (!force && now == lastSave_) return;
  lastSave_ = now;
  std::vector<DirectResumeFile> files;
  for (const Record& r : files_) {
    if (!r.opened || r.identity == sys::FileIdentity{}) continue;
    DirectResumeFile f;
    f.url = r.entry.url;
    f.folder = r.entry.folder;
    f.name = r.entry.name;
    f.validator = r.validator;
    f.total = r.versionTotal;
    f.identity = r.identity;
    f.done = r.present;
    f.complete = r.complete;
    files.push_back(std::move(f));
  }
  directresume::Save(recordPath_, files);
}

bool CPlatformSession::HoldsRecordedWholeFile() const {
  const Record* r = current_ < files_.size() ? &files_[current_] : nullptr;
  return r && r->recordedComplete && r->versionTotal >= 0 && r->present == r->versionTotal;
}

bool CPlatformSession::FailIfLargerThanAnnounced(int64_t end) {
  const Record* r = Current();
  if (!r || r->announced < 0 || end <= r->announced) return false;
  Fail(plan_.Url(), "larger than announced, " + std::to_string(end) + " bytes where " + std::to_string(r->announced) +
                        " were announced");
  return true;
}

void CPlatformSession::MakeRequest() {
  const AliveFlag::Watcher alive = alive_.Watch();
  for (;;) {
    if (finished_) return;
    if (!Current()->metainfoAsked) {
      Current()->metainfoAsked = true;
      if (FetchMetainfo()) return;
    }
    std::string reason;
    if (!OpenLocalFile(&reason)) {
      if (!*alive) return;
      servicelog::WriteFormatted("[MeshloadLib] WriteFileOpen Failed : %s", plan_.Url().c_str());
      Fail(plan_.Url(), reason.empty() ? "the local file cannot be opened" : reason);
      return;
    }
    if (!*alive) return;
    if (!CatchUpPieces()) return;
    // A file an earlier run finished, still whole (or whole again after its
    // repairs), is not fetched again.
    Record* r = Current();
    const bool whole = r->repairs.empty() && (HoldsRecordedWholeFile() || (r->repaired && r->present == r->versionTotal));
    r->recordedComplete = false;
    if (!whole) break;
    Current()->complete = true;
    if (!FinishCurrentFile()) return;
  }
  // Damaged pieces first, each run by its own range; then the file's end.
  const Record* r = Current();
  repairing_ = !r->repairs.empty();
  repairPiece_.clear();
  requestOffset_ = repairing_ ? r->repairs.front().first : r->present;
  requestBytes_ = 0;
  char range[48];
  if (repairing_) {
    repairEnd_ = r->repairs.front().second;
    std::snprintf(range, sizeof range, "bytes=%" PRId64 "-%" PRId64, requestOffset_, repairEnd_ - 1);
  } else {
    std::snprintf(range, sizeof range, "bytes=%" PRId64 "-", requestOffset_);
  }

  HttpExchange::Settings settings;
  settings.connectTimeoutSeconds = directroute::kRequestTimeoutSeconds;
  settings.idleLimitSeconds = directroute::kRequestTimeoutSeconds;
  settings.action = kQoSActionOwn;
  const uint32_t limit = ReceiveLimit();
  requestLimit_ = limit;
  settings.metering = HttpExchange::Metering{kQoSActionOwnReceiveOnly, limit, &budget_};
  settings.requestHeaders = {{"Range", range}};
  // The bytes on disk come from one version of the file: a server that has
  // another one now answers with all of it (200) instead of the part.
  if (!Current()->validator.empty()) settings.requestHeaders.emplace_back("If-Range", Current()->validator);
  plan_.Begin();
  why_.clear();
  if (!exchange_.Open(settings, this, plan_.Url())) {
    // No connection could be built (all socket slots taken), or the URL is
    // unusable or its host has no address: a failed request like any other.
    why_ = exchange_.FailureReason();
    CloseLocalFile();
    RetryLater(plan_.Failed());
  }
}

void CPlatformSession::TearDown() { exchange_.End(); }

std::string CPlatformSession::LogFailure(const std::string& url, const std::string& why) {
  std::string line = httpurl::FailureLine(url, why);
  servicelog::WriteFormatted("[MeshloadLib] Download Failed : %s", line.c_str());
  return line;
}

void CPlatformSession::Fail(const std::string& url, const std::string& why) {
  finished_ = true;
  TearDown();
  CloseLocalFile();
  const std::string line = LogFailure(url, why);
  if (listener_) listener_->OnSessionFailed(listenerContext_, line.c_str());
}

void CPlatformSession::GiveUp() {
  servicelog::WriteFormatted("[MeshloadLib] TryMax Over : %s", plan_.Url().c_str());
  Fail(plan_.Url(), why_);
}

void CPlatformSession::RetryLater(RequestPlan::Decision decision) {
  if (!finished_) retry_.Later(decision);
}

void CPlatformSession::Retry(RequestPlan::Decision decision) {
  if (finished_ || exchange_) return;
  if (decision.next == RequestPlan::Next::GiveUp) {
    GiveUp();
    return;
  }
  MakeRequest();
}

void CPlatformSession::OnHttpHead(int32_t) {
  if (!exchange_) return;
  const HttpExchange::Head head = exchange_.ReadHead();
  if (fetchingMetainfo_) {
    // Metainfo is small; anything else (no file, a redirect, a huge answer)
    // leaves the file unchecked, as without metainfo.
    if (head.status != 200 || head.contentLength <= 0 || head.contentLength > static_cast<int64_t>(kMaxMetainfoBytes)) {
      EndMetainfo(false);
    }
    return;
  }
  if (head.status == 200 || head.status == 206) {
    // A body without a length (chunked, or ended by closing) cannot tell a whole
    // file from a cut one, and its framing would land in the file.
    if (head.contentLength == tvIHttpClientExLayer::kNoContentLength) {
      why_ = "HTTP " + std::to_string(head.status) + " without a Content-Length";
      exchange_.Abandon();
      return;
    }
  }
  if (plan_.IsRedirect(head.status)) {
    const std::string answered = plan_.Url();
    const RequestPlan::Decision decision = plan_.Redirected(head.location);
    TearDown();
    CloseLocalFile();
    switch (decision.why) {
      case RequestPlan::Why::UnusableLocation:
        servicelog::WriteFormatted("[MeshloadLib] eNWHSC_HTTP_SEEOTHER  : %s", answered.c_str());
        Fail(answered, "HTTP " + std::to_string(head.status) + " without a usable Location");
        return;
      case RequestPlan::Why::LeavesHttps:
        servicelog::WriteFormatted("[MeshloadLib] Redirect Leaving Https Refused : %s",
                                   httpurl::WithoutUserInfo(answered).c_str());
        why_ = "redirect leaving https refused";
        RetryLater(decision);
        return;
      case RequestPlan::Why::TooManyRedirects:
        servicelog::WriteFormatted("[MeshloadLib] Redirect Max Over : %s", answered.c_str());
        why_ = "too many redirects";
        break;
      default:
        break;
    }
    if (decision.next == RequestPlan::Next::GiveUp) {
      GiveUp();
      return;
    }
    MakeRequest();
    return;
  }
  switch (head.status) {
    case 200:
      plan_.Answered();
      if (FailIfLargerThanAnnounced(head.contentLength)) return;
      // The whole file to a ranged request: it starts over, never appended
      // behind the bytes already there.
      if ((requestOffset_ > 0 || repairing_) && !StartFileOver()) {
        why_ = "local file \"" + path_ + "\" cannot be rewritten";
        exchange_.Abandon();
        return;
      }
      RememberVersion(head.contentLength);
      return;
    case 206: {
      plan_.Answered();
      directroute::ContentRange range;
      const std::optional<std::string> value = exchange_.ResponseHeader("Content-Range");
      const bool described = value && directroute::parseContentRange(*value, &range);
      if (described &&
          FailIfLargerThanAnnounced(std::max({range.total, range.last + 1, requestOffset_ + head.contentLength}))) {
        return;
      }
      // Only a part that continues the file where it ends and runs to the file's
      // end can be used: a shorter one would leave a short file counted complete.
      // A repair takes exactly the run it asked for.
      const int64_t wantedEnd = repairing_ ? Current()->repairs.front().second : range.total;
      if (!described || range.first != requestOffset_ || (wantedEnd >= 0 && range.last + 1 != wantedEnd)) {
        why_ = "HTTP 206 with an unusable Content-Range: " + value.value_or("none");
        exchange_.Abandon();
        return;
      }
      if (requestOffset_ == 0 && !repairing_) {
        RememberVersion(range.total);
        return;
      }
      // A part of another version (its total, or its validator from a server
      // that ignored If-Range, gives it away) cannot continue the old bytes:
      // only the whole new file replaces them.
      const Record* r = Current();
      const std::string validator = AnswerValidator();
      if ((r->versionTotal >= 0 && range.total >= 0 && range.total != r->versionTotal) ||
          (!r->validator.empty() && !validator.empty() && validator != r->validator)) {
        servicelog::WriteFormatted("[MeshloadLib] Changed On The Server : %s", plan_.Url().c_str());
        StartFileOver();
        why_ = "changed on the server";
        exchange_.Abandon();
      }
      return;
    }
    case 416:
      // Nothing past the end: the file is whole. A repair asks for bytes
      // inside the file, which a server of that version has.
      if (repairing_) {
        why_ = "HTTP 416";
        exchange_.Abandon();
        return;
      }
      plan_.Answered();
      CompleteFile();
      return;
    default:
      why_ = "HTTP " + std::to_string(head.status);
      exchange_.Abandon();
      return;
  }
}

int32_t CPlatformSession::OnHttpData(int32_t, const uint8_t* data, int32_t length) {
  if (fetchingMetainfo_) {
    if (exchange_ && length > 0 && metainfo_.size() + static_cast<size_t>(length) <= kMaxMetainfoBytes) {
      metainfo_.append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    }
    return length;
  }
  Record* r = Current();
  if (!exchange_ || !r || !file_.isOpen() || diskFull_ || length <= 0) return length;
  if (repairing_) {
    RepairData(data, static_cast<size_t>(length));
    return length;
  }
  // The head announced no more than this, but the file never grows past it.
  if (FailIfLargerThanAnnounced(r->present + length)) return length;

  size_t written = 0;
  const sys::FileError error = file_.write(data, static_cast<size_t>(length), &written);
  // What reached the disk is counted, also from a write that failed part-way, so
  // that the count always matches the file and the next request starts there.
  const int64_t counted = static_cast<int64_t>(written);
  Digest(r->present, data, written);
  budget_.Count(length);
  r->present += counted;
  r->entry.received += counted;
  requestBytes_ += counted;
  bytesTotal_ += counted;
  if (r->verifier && counted > 0) {
    if (const int64_t bad = r->verifier->Feed(data, static_cast<size_t>(counted)); bad >= 0) {
      PieceFailed(bad);
      return length;
    }
  }
  SaveRecord(false);

  if (error != sys::FileError::Ok) {
    const int64_t free = sys::freeBytes(r->entry.folder);
    if (error == sys::FileError::DiskFull || free <= 0) {
      // The rest of the body could only be dropped: end the request now, tell
      // the host (which stops the job) and make no further request.
      diskFull_ = true;
      finished_ = true;
      TearDown();
      CloseLocalFile();
      LogFailure(plan_.Url(), "disk full");
      if (listener_) listener_->OnSessionNotice(listenerContext_, LIB_NOTICE_DISK_FULL, plan_.Url().c_str());
      return length;
    }
    // Any other write failure ends this request; the retry continues after the
    // bytes that are on disk.
    why_ = "local file \"" + path_ + "\" cannot be written, " + sys::describe(error);
    TearDown();
    CloseLocalFile();
    RetryLater(plan_.Failed(requestBytes_ > 0));
    return length;
  }
  if (listener_) listener_->OnSessionProgress(listenerContext_);
  return length;
}

void CPlatformSession::OnHttpComplete(int32_t) {
  if (!exchange_) return;
  if (fetchingMetainfo_) {
    EndMetainfo(false);
    return;
  }
  if (repairing_) {
    repairing_ = false;
    TearDown();
    CloseLocalFile();
    // The run is in place: on to the next one, or the file's end. An answer
    // that ended short of the run is a failed request.
    const Record* r = Current();
    if (r->repairs.empty() || r->repairs.front().first >= repairEnd_) {
      MakeRequest();
    } else {
      why_ = "connection closed";
      RetryLater(plan_.Failed(requestBytes_ > 0));
    }
    return;
  }
  CompleteFile();
}

void CPlatformSession::CompleteFile() {
  if (Record* r = Current()) r->complete = true;
  if (FinishCurrentFile()) MakeRequest();
}

bool CPlatformSession::FinishCurrentFile() {
  if (Record* r = Current(); r && r->complete && digestFiles_) {
    // Bytes written or read in order were hashed on the way; a file resumed
    // without its pieces read back, or repaired in place, is read once more.
    r->entry.sha256 = digested_ == r->present ? digest_.Finish()
                                              : Sha256Digest::OfFile(transferrules::localPath(r->entry.folder, r->entry.name));
  }
  digest_.Finish();
  digested_ = 0;
  CloseLocalFile();
  TearDown();
  const size_t finishedIndex = current_;
  ++current_;
  if (Current()) LoadCandidates();
  SaveRecord(true);
  const AliveFlag::Watcher alive = alive_.Watch();
  if (finishedIndex < files_.size() && listener_) {
    listener_->OnFileComplete(listenerContext_, files_[finishedIndex].entry);
    if (!*alive) return false;
  }
  if (Current()) return true;
  finished_ = true;
  if (listener_) listener_->OnSessionComplete(listenerContext_);
  return false;
}

void CPlatformSession::OnHttpClosed(int32_t) {
  if (!exchange_) return;
  if (fetchingMetainfo_) {
    metainfo_.clear();
    EndMetainfo(true);
    return;
  }
  if (why_.empty()) why_ = exchange_.FailureReason();
  if (why_.empty()) why_ = "connection closed";
  TearDown();
  CloseLocalFile();
  // A request that moved bytes of the file is not charged: a connection that
  // keeps dropping still brings the file nearer with every request.
  RetryLater(plan_.Failed(requestBytes_ > 0));
}

void CPlatformSession::OnHttpConnectTimeout(int32_t) { exchange_.Abandon(); }

void CPlatformSession::OnHttpRecvTimeout(int32_t) { exchange_.Abandon(); }
