#include "downloadlib/engine/paths/CGetPath_V32.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old, had_ = true;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~EnvVar() { had_ ? setenv(name_, saved_.c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::string saved_;
  bool had_ = false;
};

TEST(CGetPath_V32, PathsBuildOnTheUserDataFolder) {
  EnvVar xdg("XDG_DATA_HOME", "/home/player/.local/share");
  CGetPath_V32 paths;
  std::string maker, engine, exe;
  paths.MakerFolder(maker);
  paths.EngineFolder(engine);
  paths.EngineExecutable(exe);
  EXPECT_EQ(maker, "/home/player/.local/share/Tavrel/");
  EXPECT_EQ(engine, "/home/player/.local/share/Tavrel/qdxDownloadV32/");
  EXPECT_EQ(exe, engine + "QDXDownloadV32.exe");
  EXPECT_EQ(EngineFolderPath(), engine);
  EXPECT_EQ(EngineExecutablePath(), exe);
}

TEST(CGetPath_V32, ASeparatorIsNotDoubled) {
  EnvVar xdg("XDG_DATA_HOME", "/data/");
  std::string maker;
  CGetPath_V32().MakerFolder(maker);
  EXPECT_EQ(maker, "/data/Tavrel/");
}

}  // namespace
