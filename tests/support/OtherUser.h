// Another user on this machine, for tests of who may talk to whom: the tests
// run as root, and nobody is the other user.
#pragma once

#include <pwd.h>
#include <sys/fsuid.h>

#include <cstdint>
#include <optional>
#include <utility>

namespace testsupport {

// The user id of "nobody", when the machine has that user.
inline std::optional<uint32_t> nobodyUid() {
  const passwd* pw = getpwnam("nobody");
  if (!pw) return std::nullopt;
  return static_cast<uint32_t>(pw->pw_uid);
}

// Runs make() with the calling thread's file-system user set to uid: the
// sockets it opens belong to that user, as if another process had opened them.
// Only this thread's credentials change, and only for the call.
template <class Make>
auto asFileSystemUser(uint32_t uid, Make make) {
  const int before = setfsuid(uid);
  struct Restore {
    int uid;
    ~Restore() { setfsuid(static_cast<uid_t>(uid)); }
  } restore{before};
  return make();
}

}  // namespace testsupport
