/*
 * Adds up the known sizes of a job's files and measures the unknown ones with a limited pool of
 * sessions. StartSessions fills the pool, and each OnSizeMeasured frees a place and calls it
 * again, until finished_ matches the number of files and ReportResult sends the sum. A failure is
 * passed on at once, without waiting for other sessions.
 */
#include "downloadlib/direct/CPlatformFileSizeChecker.h"

#include <algorithm>

CPlatformFileSizeChecker::CPlatformFileSizeChecker() = default;

CPlatformFileSizeChecker::~CPlatformFileSizeChecker() = default;

void CPlatformFileSizeChecker::SetCheckerListener(ICheckerEventListener* listener, void* context) {
  listener_ = listener;
  listenerContext_ = context;
}

void CPlatformFileSizeChecker::StartCheck(const std::vector<std::unique_ptr<JobFileEntry>>& entries) {
  knownTotal_ = 0;
  knownPresent_ = 0;
  knownCount_ = 0;
  for (const std::unique_ptr<JobFileEntry>& entry : entries) {
    if (!entry) continue;
    if (entry->size == -1) {
      entries_.push_back(std::make_unique<JobFileEntry>(*entry));
    } else {
      knownTotal_ += entry->size;
      knownPresent_ += entry->received;
      ++knownCount_;
    }
  }
  if (entries_.empty()) {
    ReportResult();
    return;
  }
  StartSessions();
}

void CPlatformFileSizeChecker::StartSessions() {
  const AliveFlag::Watcher alive = alive_.Watch();
  // With seven files to measure, five start here and the sixth only when one of them is done.
  while (started_ < entries_.size() && active_.size() < kMaxActiveSessions) {
    auto session = std::make_unique<CPlatformFileSizeCheckSession>();
    CPlatformFileSizeCheckSession* raw = session.get();
    session->SetCheckListener(this);
    // Listed before it starts, so that OnSizeMeasured can find it.
    active_.push_back(std::move(session));
    ++started_;
    raw->StartMeasure(entries_[started_ - 1].get());
    // An event may have destroyed this checker; the local watcher can still be read then, the
    // members cannot.
    if (!*alive) return;
  }
  if (finished_ == entries_.size()) ReportResult();
}

void CPlatformFileSizeChecker::ReportResult() {
  SizeCheckResult result;
  result.total = knownTotal_;
  result.present = knownPresent_;
  result.fileCount = knownCount_;
  for (const std::unique_ptr<JobFileEntry>& entry : entries_) {
    result.total += entry->size;
    result.present += entry->received;
    ++result.fileCount;
    result.measuredSizes[entry->index] = entry->size;
  }
  if (listener_) listener_->OnSizeCheckComplete(listenerContext_, result);
}

void CPlatformFileSizeChecker::OnSizeMeasured(CPlatformFileSizeCheckSession* session) {
  auto it = std::find_if(active_.begin(), active_.end(),
                         [session](const std::unique_ptr<CPlatformFileSizeCheckSession>& s) { return s.get() == session; });
  if (it == active_.end()) return;
  // Destroys the session inside its own event, which is the last thing it does.
  active_.erase(it);
  ++finished_;
  StartSessions();
}

void CPlatformFileSizeChecker::OnSizeCheckFailed(CPlatformFileSizeCheckSession*, int code, const char* text) {
  if (listener_) listener_->OnSizeCheckError(listenerContext_, code, text);
}
