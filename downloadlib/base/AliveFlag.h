// Lets code that calls out tell afterwards whether the call destroyed the object
// it runs in: the object holds the flag as its last member, so that the flag is
// cleared before any other member goes, and looks at a watch taken before the
// call.
//
//     const AliveFlag::Watcher alive = alive_.Watch();
//     listener_->OnSomething();  // may destroy *this
//     if (!*alive) return;
//
// Worker thread; a watcher stays readable after the flag is gone.
#pragma once

#include <memory>

class AliveFlag {
 public:
  using Watcher = std::shared_ptr<const bool>;

  AliveFlag() = default;
  ~AliveFlag() { *alive_ = false; }

  AliveFlag(const AliveFlag&) = delete;
  AliveFlag& operator=(const AliveFlag&) = delete;

  Watcher Watch() const { return alive_; }

 private:
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
