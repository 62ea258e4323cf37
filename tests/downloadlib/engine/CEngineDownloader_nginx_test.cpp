// The engine route's fallbacks end in real downloads: when the route gives up,
// or the engine gives up one job, the direct route fetches the files from nginx.
#include "downloadlib/engine/CEngineDownloader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/downloadlib/engine/EngineRouteTestSupport.h"
#include "tests/support/Nginx.h"
#include "tests/support/PatternBytes.h"

namespace {

namespace L = nwengine;
using enginetest::LauncherScript;
using testsupport::Nginx;
using testsupport::patternBytes;

const std::string kFileA = patternBytes(70000, 1);
const std::string kFileB = patternBytes(3000, 2);

class EngineFallbackTest : public testsupport::NginxSuite<EngineFallbackTest, enginetest::EngineRouteTest> {
 public:
  static void serve(Nginx& nginx) {
    nginx.addFile("a.bin", kFileA);
    nginx.addFile("b.bin", kFileB);
  }

 protected:
  void SetUp() override {
    EngineRouteTest::SetUp();
    // The direct route sends no traffic report anywhere.
    utSetSetting(utSetting::RelayHost, "");
  }

  // A job of both files, each into a folder of its own.
  LibJobHandle startJob(const std::string& name) {
    const std::string dir = folder_.file(name);
    LibJobHandle handle = 0;
    EXPECT_EQ(LibCreateJob(&handle, nullptr, name.c_str()), LIB_OK);
    for (const char* file : {"a.bin", "b.bin"}) {
      EXPECT_EQ(LibAddFile(handle, nginx_->httpUrl(std::string("/") + file).c_str(), (dir + "/").c_str(), file, -1, 1),
                LIB_OK);
    }
    EXPECT_EQ(LibStartJob(handle, 1), LIB_OK);
    return handle;
  }
  // The job ended with result 0 and both files are on disk, whole.
  void expectCompleted(LibJobHandle handle, const std::string& name) {
    ASSERT_TRUE(waitEvent(LIB_EVENT_JOB_FINISHED, handle, std::chrono::seconds(60)));
    JobFinishInfo finish{};
    ASSERT_EQ(LibGetJobFinish(handle, &finish), LIB_OK);
    EXPECT_EQ(finish.result, 0);
    EXPECT_EQ(finish.filesDone, 2);
    EXPECT_TRUE(testsupport::readAll(folder_.file(name) + "/a.bin") == kFileA);
    EXPECT_TRUE(testsupport::readAll(folder_.file(name) + "/b.bin") == kFileB);
  }
};

TEST_F(EngineFallbackTest, EveryRunningJobCompletesOnTheDirectRouteWhenTheRouteGivesUp) {
  struct Case {
    const char* what;
    bool refuse;  // the engine is never reachable
    LauncherScript::Outcome outcome;
    int event;         // the library-wide event of the end
    const char* line;  // and its service log line
    int launches;
  };
  const Case cases[] = {
      {"six failed connections in a row", true, LauncherScript::Outcome::kReady, LIB_EVENT_ENGINE_UPDATE_DONE,
       "CEngineDownloader MaxTry Over", 6},
      {"the engine cannot be updated", false, LauncherScript::Outcome::kUpdateFailed, LIB_EVENT_ENGINE_UPDATE_FAILED,
       "CEngineDownloader Destroy", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LauncherScript script;
    enginetest::EngineRouteFactory routes(script);
    window_.clear();
    engine_.refuseConnections(c.refuse);
    // The jobs wait for the engine's connection, which never comes.
    script.setOutcome(LauncherScript::Outcome::kSilent);
    ASSERT_EQ(LibInitialize(&window_, nullptr, nullptr), LIB_OK);
    const std::string first = std::string(c.refuse ? "refused" : "failed") + "-1";
    const std::string second = std::string(c.refuse ? "refused" : "failed") + "-2";
    const LibJobHandle one = startJob(first);
    const LibJobHandle two = startJob(second);
    script.setOutcome(c.outcome);
    script.post([outcome = c.outcome](ILauncherEventListener& l) {
      if (outcome == LauncherScript::Outcome::kReady) {
        l.OnEngineReady();
      } else {
        l.OnEngineUpdateFailed();
      }
    });
    ASSERT_TRUE(libtest::waitForLibraryLine(c.line));
    expectCompleted(one, first);
    expectCompleted(two, second);
    EXPECT_TRUE(waitEvent(c.event));
    EXPECT_EQ(script.launches(), c.launches);
    EXPECT_EQ(engine_.commands().size(), 0u) << "nothing reached the engine";
    // Later jobs start on the direct route at once.
    const LibJobHandle later = startJob(first + "-later");
    expectCompleted(later, first + "-later");
    LibFinalize();
    engine_.refuseConnections(false);
  }
}

TEST_F(EngineFallbackTest, AJobTheEngineGivesUpContinuesAloneOnTheDirectRoute) {
  initialize();
  const LibJobHandle given = startJob("given-up");
  const LibJobHandle kept = startJob("kept");
  ASSERT_TRUE(waitForCommand(L::kCommandFileList, 2));
  engine_.acceptJob(0, 10, 2, 0);
  engine_.acceptJob(1, 11, 2, 0);
  engine_.jobFinished(0, 10, 1, 3);
  ASSERT_TRUE(waitEvent(LIB_EVENT_JOB_NOTICE, given));
  expectCompleted(given, "given-up");
  const auto queued = notices(given);
  ASSERT_FALSE(queued.empty());
  EXPECT_EQ(queued.front(), (std::pair<int, std::string>{LIB_NOTICE_ENGINE_GAVE_UP, ""}));

  // The other job stays with the engine, and so do new ones.
  EXPECT_EQ(countEvents(LIB_EVENT_JOB_FINISHED, kept), 0);
  const LibJobHandle third = startJob("third");
  ASSERT_TRUE(waitForCommand(L::kCommandFileList, 3));
  engine_.jobFinished(1, 11, 2, 0);
  ASSERT_TRUE(waitEvent(LIB_EVENT_JOB_FINISHED, kept));
  JobFinishInfo finish{};
  ASSERT_EQ(LibGetJobFinish(kept, &finish), LIB_OK);
  EXPECT_EQ(finish.filesDone, 2);
  EXPECT_EQ(finish.result, 0);
  EXPECT_EQ(LibStopJob(third, 0), LIB_OK);
  EXPECT_TRUE(waitForCommand(L::kCommandStopJob));
}

}  // namespace
