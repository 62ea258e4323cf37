// Which of a job's files are in the session: at most `width` downloading at a
// time, started in list order as earlier ones finish, and at most `seeds`
// finished ones kept as seeds, the most recent. A job of thousands of files
// then costs the session a bounded number of torrents whatever its length.
//
// A pure unit: file indices in, decisions out; the engine's thread only.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace localengine {

class FileWindow {
 public:
  FileWindow() = default;
  FileWindow(size_t files, size_t width, size_t seeds);

  // The files to start now, in list order, so that at most `width` run. With
  // `admit`, starting stops at the first file it refuses; that file is the
  // next one offered.
  std::vector<size_t> Start(const std::function<bool(size_t index)>& admit = {});
  // A running file finished and becomes a seed. Returns the seed that must
  // leave to keep at most `seeds` (the oldest, or this file when none are kept).
  std::optional<size_t> Finished(size_t index);
  // A seed left the session.
  void Unseeded(size_t index);

  size_t running() const { return running_; }
  const std::deque<size_t>& seeding() const { return seeding_; }
  // A file waits to start and there is room for it.
  bool roomToStart() const { return running_ < width_ && next_ < files_; }
  // Every file was started and none runs.
  bool complete() const { return next_ == files_ && running_ == 0; }

 private:
  size_t files_ = 0;
  size_t width_ = 1;
  size_t seeds_ = 0;
  size_t next_ = 0;  // the first file not started
  size_t running_ = 0;
  std::deque<size_t> seeding_;  // oldest first
};

}  // namespace localengine
