#include "sys/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "sys/Paths.h"

namespace sys {
namespace {

// Enough of the name to recognise the file; the hash tells names apart. Kept short
// so that a socket path built on it fits the 108 bytes of a local socket address.
constexpr size_t kReadablePrefix = 24;

std::uint64_t fnv1a64(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

bool safeInFileName(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.';
}

}  // namespace

std::string singleInstanceStem(std::string_view name) {
  std::string stem;
  for (char c : name.substr(0, kReadablePrefix)) stem += safeInFileName(c) ? c : '_';
  char hash[20];
  std::snprintf(hash, sizeof hash, "-%016llx", static_cast<unsigned long long>(fnv1a64(name)));
  return stem + hash;
}

SingleInstance::SingleInstance(std::string_view name) : stem_(singleInstanceStem(name)) {
  const std::string path = lockPath();
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) return;
  int rc;
  do {
    rc = ::flock(fd_, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    state_ = State::Acquired;
    return;
  }
  state_ = errno == EWOULDBLOCK ? State::HeldElsewhere : State::Failed;
  ::close(fd_);
  fd_ = -1;
}

SingleInstance::~SingleInstance() {
  // The file stays: removing it while another process is about to lock it would
  // let two processes hold locks on two different files of the same name.
  if (fd_ >= 0) ::close(fd_);
}

std::string SingleInstance::companionPath(std::string_view suffix) const {
  std::string path = joinPath(runtimeFolder(), stem_);
  path += suffix;
  return path;
}

}  // namespace sys
