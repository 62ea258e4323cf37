// Shared helpers of the extraction tests: building archives with the 7zz and zip
// command-line tools, and reading back what landed in a folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "tests/support/TempDir.h"

namespace extracttest {

namespace fs = std::filesystem;

inline bool haveTool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

inline int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

inline std::string quoted(const std::string& path) { return "'" + path + "'"; }

// Every entry below root by relative path: file contents, "<dir>" for folders and
// "<link>" for symbolic links.
inline std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    if (e.is_symlink()) {
      out[rel] = "<link>";
    } else if (e.is_directory()) {
      out[rel] = "<dir>";
    } else {
      out[rel] = testsupport::readAll(e.path().string());
    }
  }
  return out;
}

// Deterministic bytes that compress somewhat, like program code.
inline std::string programBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out;
  out.reserve(n);
  while (out.size() < n) {
    if (rng() % 4 == 0) {
      out.append("\xE8\x00\x10\x00\x00", 5);  // x86 calls, which the branch converters rewrite
      out[out.size() - 3] = static_cast<char>(rng());
    } else {
      out += static_cast<char>("movl %eax, 8(%esp)\n"[rng() % 19]);
    }
  }
  out.resize(n);
  return out;
}

// A source tree with sub-folders, an empty file, an empty folder, an executable.
inline void writeSourceTree(const fs::path& root) {
  fs::create_directories(root / "config");
  fs::create_directories(root / "lib/a/b");
  fs::create_directories(root / "emptydir");
  testsupport::writeAll((root / "QDXDownloadV32.exe").string(), programBytes(300000, 1));
  fs::permissions(root / "QDXDownloadV32.exe", fs::perms(0755));
  testsupport::writeAll((root / "config/engine.ini").string(), "[engine]\nport=38006\n");
  testsupport::writeAll((root / "lib/a/b/deep.bin").string(), programBytes(70000, 2));
  testsupport::writeAll((root / "empty.txt").string(), "");
}

// The folder layout of one extraction test: the target below a base folder, so
// that anything written beside the target shows.
class Layout {
 public:
  std::string base() const { return dir_.str(); }
  std::string target() const { return dir_.file("target") + "/"; }
  fs::path targetPath() const { return dir_.path() / "target"; }
  // Everything in the base folder that is not the target folder.
  std::map<std::string, std::string> outsideTarget() const {
    auto all = tree(dir_.path());
    std::map<std::string, std::string> out;
    for (const auto& [rel, content] : all) {
      if (rel != "target" && rel.rfind("target/", 0) != 0) out[rel] = content;
    }
    return out;
  }

 private:
  testsupport::TempDir dir_;
};

}  // namespace extracttest
