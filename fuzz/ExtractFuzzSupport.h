// Shared by the extraction fuzz targets: a base folder holding the target folder,
// made afresh for every input and checked afterwards for anything written beside
// the target or any link inside it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace extractfuzz {

namespace fs = std::filesystem;

class Sandbox {
 public:
  Sandbox() {
    std::random_device random;
    base_ = fs::temp_directory_path() / ("qdx-extract-fuzz-" + std::to_string(random()) + std::to_string(random()));
    target_ = (base_ / "target").string() + "/";
  }

  // The target folder for the next input (inside a fresh, empty base folder).
  const std::string& prepare() {
    std::error_code ec;
    fs::create_directories(base_, ec);
    return target_;
  }

  // Aborts when anything but the target folder is in the base folder, or the
  // target holds a link; then removes the base folder with everything in it.
  void checkAndRemove() {
    for (const auto& entry : fs::directory_iterator(base_)) {
      if (entry.path().filename() != "target") std::abort();
    }
    std::error_code ec;
    if (fs::exists(base_ / "target")) {
      for (auto it = fs::recursive_directory_iterator(base_ / "target", ec); it != fs::recursive_directory_iterator();
           it.increment(ec)) {
        if (ec) break;
        if (it->is_symlink()) std::abort();
      }
    }
    fs::remove_all(base_, ec);
  }

 private:
  fs::path base_;
  std::string target_;
};

}  // namespace extractfuzz
