// Character handling of the calling thread.
#pragma once

namespace sys {

// While it lives, the calling thread classifies and converts characters as UTF-8
// (LC_CTYPE "C.UTF-8"), whatever the process's locale; the thread's earlier
// setting comes back when it is destroyed. Archive readers need this to hand out
// names beyond ASCII. Create and destroy it on the same thread; nest freely.
class ScopedUtf8Locale {
 public:
  ScopedUtf8Locale();
  ~ScopedUtf8Locale();
  ScopedUtf8Locale(const ScopedUtf8Locale&) = delete;
  ScopedUtf8Locale& operator=(const ScopedUtf8Locale&) = delete;

  // False when the system has no UTF-8 locale; the thread's setting is unchanged then.
  bool active() const { return previous_ != nullptr; }

 private:
  void* previous_ = nullptr;
};

}  // namespace sys
