// The library with its real engine route and launcher, against a real engine
// process: the launcher installs the test engine from a signed update on nginx
// and starts it, the route connects to it and hands it the job, and the engine
// gives the job back, so the direct route downloads it from the same nginx.
#include <gtest/gtest.h>

#include <string>

#include "downloadlib/api/DownloadLib.h"
#include "tests/downloadlib/update/UpdaterTestSupport.h"
#include "tests/support/PatternBytes.h"

namespace {

using namespace updatertest;

const std::string kFile = testsupport::patternBytes(300000, 7);

class EngineProcessTest : public UpdateServerTest {
 protected:
  void SetUp() override {
    host_ = "127.0.0.1";
    UpdateServerTest::SetUp();
    if (IsSkipped()) return;
    utSetSetting(utSetting::RelayHost, "");
    std::filesystem::create_directories(nginx().root() + "/" + folder_);
    testsupport::writeAll(nginx().root() + "/" + folder_ + "/game.bin", kFile);
  }
  void TearDown() override {
    LibFinalize();
    unsetenv("QDX_TEST_ENGINE_EXIT_ON_JOB");
    UpdateServerTest::TearDown();
  }

  // Initialises the library and starts a job of the game file at once.
  LibJobHandle startJob() {
    EXPECT_EQ(LibInitialize(&window_, nullptr, nullptr), LIB_OK);
    LibJobHandle handle = 0;
    EXPECT_EQ(LibCreateJob(&handle, nullptr, "engine-process"), LIB_OK);
    EXPECT_EQ(LibAddFile(handle, url("game.bin").c_str(), (downloads_.str() + "/").c_str(), "game.bin", -1, 1), LIB_OK);
    EXPECT_EQ(LibStartJob(handle, 1), LIB_OK);
    return handle;
  }
  bool waitEvent(int event, LibJobHandle param, std::chrono::milliseconds bound = 60s) {
    return window_.waitForEvent(event, param, bound);
  }
  // The engine gave the job back (notice 518) and the direct route finished it.
  void expectCompleted(LibJobHandle handle) {
    ASSERT_TRUE(waitEvent(LIB_EVENT_JOB_FINISHED, handle));
    JobNotice notice{};
    ASSERT_EQ(LibPopNotice(handle, &notice), LIB_OK);
    EXPECT_EQ(notice.code, LIB_NOTICE_ENGINE_GAVE_UP);
    JobFinishInfo finish{};
    ASSERT_EQ(LibGetJobFinish(handle, &finish), LIB_OK);
    EXPECT_EQ(finish.result, 0);
    EXPECT_TRUE(testsupport::readAll(downloads_.file("game.bin")) == kFile);
  }

  libtest::QueueWindow window_;
  testsupport::TempDir downloads_;
};

TEST_F(EngineProcessTest, TheUpdatedEngineIsStartedAndAJobItGivesBackCompletesOnTheDirectRoute) {
  install("1.0.0.1");
  publish("1.0.0.2");
  const LibJobHandle handle = startJob();
  ASSERT_TRUE(waitEvent(LIB_EVENT_ENGINE_UPDATE_DONE, 0));
  expectCompleted(handle);
  EXPECT_EQ(installedVersion(), "1.0.0.2");
  const std::vector<std::string> engines = testengine::reportLines(report(), 1);
  ASSERT_EQ(engines.size(), 1u);
  EXPECT_EQ(engines[0].substr(0, engines[0].find(' ')), "1.0.0.2");
  EXPECT_EQ(countLines("localClosed()"), 0) << "the engine stayed connected";
}

TEST_F(EngineProcessTest, AnEngineThatDiesIsStartedAgainAndTheJobIsHandedToItAnew) {
  install("1.0.0.1");
  publish("1.0.0.2");
  setenv("QDX_TEST_ENGINE_EXIT_ON_JOB", "1", 1);
  const LibJobHandle handle = startJob();
  expectCompleted(handle);
  // The first engine took the job and died; the route launched again, the
  // launcher found the engine up to date and started a second one.
  const std::vector<std::string> engines = testengine::reportLines(report(), 2);
  ASSERT_EQ(engines.size(), 2u);
  EXPECT_NE(engines[0], engines[1]);
  EXPECT_GE(countLines("localClosed()"), 1);
  EXPECT_EQ(countLines("CEngineDownloader MaxTry Over"), 0);
}

}  // namespace
