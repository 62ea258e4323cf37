// Things someone else may have put under a name before a download writes it, to
// lead the writer to a file outside the download folder: links, a FIFO, a folder,
// an old file. The outside file is "outside.txt" in a folder of its own; nothing
// may change it, and a dangling link leads to a file that must never be made.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/TempDir.h"

namespace testsupport {

enum class Planted { Nothing, LinkToOutsideFile, DanglingLink, HardLinkToOutsideFile, Fifo, Folder, OldFile };

class OutsideFolder {
 public:
  OutsideFolder() { writeAll(file(), "outside"); }

  std::string file() const { return dir_.file("outside.txt"); }
  // Where a dangling link leads.
  std::string missing() const { return dir_.file("made-through-link.txt"); }

  // Puts what under name; an old file holds "old bytes".
  void plant(Planted what, const std::string& name) const {
    namespace fs = std::filesystem;
    switch (what) {
      case Planted::Nothing:
        break;
      case Planted::LinkToOutsideFile:
        fs::create_symlink(file(), name);
        break;
      case Planted::DanglingLink:
        fs::create_symlink(missing(), name);
        break;
      case Planted::HardLinkToOutsideFile:
        fs::create_hard_link(file(), name);
        break;
      case Planted::Fifo:
        ASSERT_TRUE(makeFifo(name));
        break;
      case Planted::Folder:
        fs::create_directory(name);
        break;
      case Planted::OldFile:
        writeAll(name, "old bytes");
        break;
    }
  }

  // Nothing outside was written or made.
  void expectUntouched() const {
    EXPECT_TRUE(readAll(file()) == "outside") << "the outside file was written";
    EXPECT_FALSE(std::filesystem::exists(missing()));
  }

 private:
  TempDir dir_;
};

}  // namespace testsupport
