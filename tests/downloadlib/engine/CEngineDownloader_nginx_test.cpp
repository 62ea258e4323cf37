// The engine route's fallbacks end in real downloads: when the route gives up,
// or the engine gives up one job, the direct route fetches the files from nginx.
#include "downloadlib/engine/CEngineDownloader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ndx/nodrixqos/layers/nwEngineProtocol.h"
#include "tests/downloadlib/engine/EngineRouteTestSupport.h"
#include "tests/support/Nginx.h"
#include "tests/support/OtherUser.h"
#include "tests/support/PatternBytes.h"

namespace {

namespace L = nwengine;
using enginetest::LauncherScript;
using testsupport::Nginx;
using testsupport::patternBytes;
using testsupport::ScriptedEngine;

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

// An engine that cannot be trusted with the job: another user's process that
// took the engine's port first (it would fake the job's end with paths of its
// own choosing, or hold the job for ever), or one's own engine gone silent. The
// job ends on the direct route with the files whole, and the host learns only
// the job's own paths.
TEST_F(EngineFallbackTest, AJobEndsOnTheDirectRouteWhenTheEngineCannotBeTrustedWithIt) {
  const auto nobody = testsupport::nobodyUid();
  if (!nobody) GTEST_SKIP() << "no user nobody here";
  const std::string planted = folder_.file("planted.exe");
  const std::vector<std::string> fakeEnd = {
      nwEngineProtocol::JobAccepted(0, 100, 2, 0),
      nwEngineProtocol::FileDoneDetail(0, 100, folder_.file("fake-0/a.bin"), planted, "u"),
      nwEngineProtocol::FileDoneDetail(0, 100, folder_.file("fake-0/b.bin"), planted, "u"),
      nwEngineProtocol::JobFinished(0, 100, 2, 0),
  };
  struct Case {
    const char* what;
    bool otherUser;
    std::vector<std::string> greeting;  // sent as soon as the library connects
    const char* line;
    bool stopSent;  // the engine is told to stop the job it kept
  };
  const Case cases[] = {
      {"another user's engine that fakes the end", true, fakeEnd, "Engine port held by another user", false},
      {"another user's engine that accepts and stays silent", true, {}, "Engine port held by another user", false},
      {"one's own engine that accepts and stays silent", false, {}, "Engine silent, job 0 goes direct", true},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "fake-" + std::to_string(row++);
    LauncherScript script;
    enginetest::EngineRouteFactory routes(script);
    window_.clear();
    const std::unique_ptr<ScriptedEngine> fake =
        c.otherUser ? ScriptedEngine::ofUser(*nobody) : std::make_unique<ScriptedEngine>();
    fake->setAutoAccept(true);
    fake->greetWith(c.greeting);
    utSetSetting(utSetting::EnginePort, std::to_string(fake->port()));
    ASSERT_EQ(LibInitialize(&window_, nullptr, nullptr), LIB_OK);
    const LibJobHandle handle = startJob(name);
    if (c.otherUser) {
      ASSERT_TRUE(libtest::waitForLibraryLine(c.line));
      EXPECT_TRUE(fake->commands().empty()) << "not a byte for another user";
    } else {
      ASSERT_TRUE(fake->waitFor([](const std::vector<ScriptedEngine::Received>& received) {
        return !received.empty() && received.back().command.command == L::kCommandFileList;
      }));
      // The acceptance is the engine's last word; the time runs from it.
      ASSERT_TRUE(waitEvent(LIB_EVENT_JOB_SIZE_INFO, handle));
      clock_.advanceSeconds(CEngineDownloader::kSilentEngineSeconds + 1);
      ASSERT_TRUE(libtest::waitForLibraryLine(c.line));
    }
    expectCompleted(handle, name);
    if (c.stopSent) {
      EXPECT_TRUE(fake->waitFor([](const std::vector<ScriptedEngine::Received>& received) {
        return std::any_of(received.begin(), received.end(),
                           [](const auto& r) { return r.command.command == L::kCommandStopJob; });
      }));
    } else {
      const std::vector<uint32_t> numbers = fake->commandNumbers();
      EXPECT_EQ(std::count(numbers.begin(), numbers.end(), L::kCommandStopJob), 0);
    }
    for (int i = 0; i < 2; ++i) {
      FileDoneInfo done{};
      ASSERT_EQ(LibPopFileDone(handle, &done), LIB_OK);
      const std::string text = done.text;
      const std::string path = text.substr(text.find(',') + 1);
      EXPECT_EQ(path, folder_.file(name + (i == 0 ? "/a.bin" : "/b.bin")));
    }
    LibFinalize();
    utSetSetting(utSetting::EnginePort, std::to_string(engine_.port()));
  }
}

}  // namespace
