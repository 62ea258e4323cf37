/*
 * Moves file indices from waiting to running to seeding; Finished frees a running slot, which
 * stays empty until the next Start.
 */
#include "localengine/FileWindow.h"

#include <algorithm>

namespace localengine {

FileWindow::FileWindow(size_t files, size_t width, size_t seeds)
    : files_(files), width_(std::max<size_t>(1, width)), seeds_(seeds) {}

std::vector<size_t> FileWindow::Start(const std::function<bool(size_t index)>& admit) {
  std::vector<size_t> started;
  while (roomToStart()) {
    if (admit && !admit(next_)) break;
    started.push_back(next_++);
    ++running_;
  }
  return started;
}

std::optional<size_t> FileWindow::Finished(size_t index) {
  if (running_ > 0) --running_;
  if (seeds_ == 0) return index;
  seeding_.push_back(index);
  // With seeds_ at 2 and files 4 and 7 held, finishing 9 makes three, so 4 is taken out and
  // returned.
  if (seeding_.size() <= seeds_) return std::nullopt;
  const size_t oldest = seeding_.front();
  seeding_.pop_front();
  return oldest;
}

void FileWindow::Unseeded(size_t index) {
  seeding_.erase(std::remove(seeding_.begin(), seeding_.end(), index), seeding_.end());
}

}  // namespace localengine
