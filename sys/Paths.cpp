/*
 * Edits path text and works out the user's folders, without checking that a path exists. The
 * folder functions try an environment variable first and then a fallback; environment returns an
 * empty string for an unset variable, so unset and empty are treated alike.
 */
#include "sys/Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace sys {
namespace {

std::string environment(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

std::string normalizeSeparators(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

std::string joinPath(std::string_view a, std::string_view b) {
  std::string out = normalizeSeparators(a);
  if (!out.empty() && out.back() != '/') out += '/';
  std::string tail = normalizeSeparators(b);
  // Leading separators of b are dropped only when a is not empty: "x" and "/y" give "x/y", while
  // "" and "/y" stay "/y".
  size_t skip = 0;
  while (skip < tail.size() && tail[skip] == '/' && !out.empty()) ++skip;
  out.append(tail, skip);
  return out;
}

std::string fileNameOf(std::string_view path) {
  size_t slash = path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string parentOf(std::string_view path) {
  size_t slash = path.find_last_of("/\\");
  if (slash == std::string_view::npos) return {};
  // The parent of "/x" is the root; the general case would give an empty text, which means no
  // parent.
  if (slash == 0) return "/";
  return normalizeSeparators(path.substr(0, slash));
}

bool isAbsolutePath(std::string_view path) { return !path.empty() && (path[0] == '/' || path[0] == '\\'); }

std::string homeFolder() {
  std::string home = environment("HOME");
  if (!home.empty()) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

std::string userDataFolder() {
  std::string xdg = environment("XDG_DATA_HOME");
  // A relative value is ignored in favour of the home folder.
  if (!xdg.empty() && isAbsolutePath(xdg)) return xdg;
  return joinPath(homeFolder(), ".local/share");
}

std::string executablePath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  // readlink adds no terminator, so the length comes from n.
  return std::string(buf, static_cast<size_t>(n));
}

std::string executableFolder() {
  const std::string self = executablePath();
  if (self.empty()) return ".";
  return parentOf(self);
}

std::string tempFolder() {
  std::string tmp = environment("TMPDIR");
  return tmp.empty() ? std::string("/tmp") : tmp;
}

std::string runtimeFolder() {
  std::string run = environment("XDG_RUNTIME_DIR");
  return run.empty() ? tempFolder() : run;
}

}  // namespace sys
