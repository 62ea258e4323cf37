// Test helpers for files on disk: a temporary folder removed at the end of the
// test, and a small file system for running out of space.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace testsupport {

// A fresh folder under the temporary folder; removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("qdx-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A FIFO at path (through the mkfifo tool); false when it could not be made.
inline bool makeFifo(const std::string& path) {
  return std::system(("mkfifo '" + path + "' 2>/dev/null").c_str()) == 0;
}

// A tmpfs of a few MiB mounted on a temporary folder (needs root). available()
// is false where mounting is not allowed; tests then skip.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(int megabytes) {
    std::string cmd = "mount -t tmpfs -o size=" + std::to_string(megabytes) + "m tmpfs '" + dir_.str() +
                      "' 2>/dev/null";
    mounted_ = std::system(cmd.c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) std::system(("umount '" + dir_.str() + "' 2>/dev/null").c_str());
  }
  bool available() const { return mounted_; }
  std::string str() const { return dir_.str(); }
  std::string file(const std::string& name) const { return dir_.file(name); }

 private:
  TempDir dir_;
  bool mounted_ = false;
};

}  // namespace testsupport
