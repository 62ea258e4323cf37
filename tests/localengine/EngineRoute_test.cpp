// The library's engine route driving the real engine program: the front ends
// see the events of the direct route, and a job the engine gives back completes
// on the direct route. The launcher is scripted (the engine runs already); the
// engine listens on a free port that the engine-port setting names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/downloadlib/engine/EngineRouteTestSupport.h"
#include "tests/localengine/EngineTestSupport.h"
#include "tests/support/PatternBytes.h"

namespace {

using testsupport::waitFor;
using testsupport::patternBytes;

const std::string kSmall = patternBytes(70000, 21);
// Made on first use, not while the tests are listed.
const std::string& large() {
  static const std::string bytes = patternBytes(256 * 1024 * 1024 + 3, 22);
  return bytes;
}
const std::string kMedium = patternBytes(3 * 1024 * 1024, 24);
const std::string kBare = patternBytes(4000, 23);
// Long enough at the slow rate for resume data to be saved well before its end.
const std::string kResume = patternBytes(6 * 1024 * 1024, 25);

class RealEngineRouteTest : public testsupport::NginxSuite<RealEngineRouteTest, enginetest::EngineRouteTest> {
 public:
  // Files under /norange/ come whole whatever range is asked: no web seed can
  // deliver them, a plain download can.
  static void serve(testsupport::Nginx& nginx) { nginx.addServerDirectives("location /norange/ { max_ranges 0; }"); }
  static void SetUpTestSuite() {
    NginxSuite::SetUpTestSuite();
    enginetest::publish(*nginx_, "small.bin", kSmall);
    enginetest::publish(*nginx_, "large.bin", large(), 1 << 20);
    enginetest::publish(*nginx_, "medium.bin", kMedium);
    enginetest::publish(*nginx_, "resume.bin", kResume);
    nginx_->addFile("bare.bin", kBare);  // no metainfo beside it
    enginetest::publish(*nginx_, "norange/whole.bin", kMedium);
  }

 protected:
  void SetUp() override {
    EngineRouteTest::SetUp();
    utSetSetting(utSetting::RelayHost, "");
    ASSERT_TRUE(realEngine_.start());
    utSetSetting(utSetting::EnginePort, std::to_string(realEngine_.port()));
    initialize();
  }

  // fullSpeed 0: the slow rate.
  LibJobHandle startJob(const std::vector<std::string>& names, int fullSpeed = 1) {
    std::vector<std::tuple<std::string, std::string, int64_t>> files;
    for (const std::string& name : names) files.emplace_back(nginx_->httpUrl("/" + name), name, -1);
    const LibJobHandle handle = job(files, nullptr, folder_.str().c_str());
    EXPECT_EQ(LibStartJob(handle, fullSpeed), LIB_OK);
    return handle;
  }

  std::vector<std::string> filesDone(LibJobHandle handle) {
    std::vector<std::string> out;
    for (;;) {
      FileDoneInfo info{};  // left alone when none is left
      if (LibPopFileDone(handle, &info) != LIB_OK || info.sequence == 0) return out;
      out.push_back(info.text);
    }
  }

  // The job ended well, with all its files, after the engine gave it back.
  ::testing::AssertionResult givenBackAndCompleted(LibJobHandle handle, int files, std::chrono::seconds bound) {
    if (!waitEvent(LIB_EVENT_JOB_FINISHED, handle, bound)) return ::testing::AssertionFailure() << "no job end";
    const auto queued = notices(handle);
    if (queued.empty() || queued.front().first != LIB_NOTICE_ENGINE_GAVE_UP) {
      return ::testing::AssertionFailure() << "the engine did not give the job back";
    }
    JobFinishInfo finish{};
    if (LibGetJobFinish(handle, &finish) != LIB_OK || finish.result != 0 || finish.filesDone != files) {
      return ::testing::AssertionFailure() << "result " << finish.result << ", " << finish.filesDone << " files done";
    }
    return ::testing::AssertionSuccess();
  }

  enginetest::EngineProcess realEngine_;
};

TEST_F(RealEngineRouteTest, JobArrivesWithTheEventsOfTheDirectRoute) {
  const LibJobHandle handle = startJob({"small.bin", "large.bin"});
  ASSERT_TRUE(waitEvent(LIB_EVENT_JOB_FINISHED, handle, std::chrono::seconds(120)));
  JobFinishInfo finish{};
  ASSERT_EQ(LibGetJobFinish(handle, &finish), LIB_OK);
  EXPECT_EQ(finish.result, 0);
  EXPECT_EQ(finish.filesDone, 2);
  EXPECT_TRUE(testsupport::readAll(folder_.file("small.bin")) == kSmall);
  // Compared without printing 256 MiB on a mismatch.
  EXPECT_TRUE(testsupport::readAll(folder_.file("large.bin")) == large());

  EXPECT_GE(countEvents(LIB_EVENT_JOB_SIZE_INFO, handle), 1);
  JobSizeInfo size{};
  ASSERT_EQ(LibGetJobSizeInfo(handle, &size), LIB_OK);
  EXPECT_EQ(size.fileCount, 2);
  EXPECT_EQ(size.total, static_cast<int64_t>(kSmall.size() + large().size()));
  EXPECT_EQ(countEvents(LIB_EVENT_FILE_DONE, handle), 2);
  const std::vector<std::string> done = filesDone(handle);
  ASSERT_EQ(done.size(), 2u);
  for (const std::string& text : done) {
    // "<URL text>,<full local path>"
    const size_t comma = text.find(',');
    ASSERT_NE(comma, std::string::npos) << text;
    const std::string path = text.substr(comma + 1);
    EXPECT_EQ(text.substr(0, comma), nginx_->httpUrl("/" + path.substr(path.rfind('/') + 1))) << text;
    EXPECT_EQ(path.rfind(folder_.str(), 0), 0u) << text;
  }
  EXPECT_EQ(engine_.commands().size(), 0u) << "the scripted engine was not the one asked";
}

TEST_F(RealEngineRouteTest, ProgressReachesTheHostEachSecondAtTheSlowRate) {
  const LibJobHandle handle = startJob({"medium.bin"}, 0);
  ASSERT_TRUE(waitFor([&] { return countEvents(LIB_EVENT_JOB_PROGRESS, handle) >= 3; }, std::chrono::seconds(60)));
  JobProgressInfo progress{};
  ASSERT_EQ(LibGetJobProgress(handle, &progress), LIB_OK);
  EXPECT_EQ(progress.total, static_cast<int64_t>(kMedium.size()));
  EXPECT_EQ(progress.fileCount, 1);
  EXPECT_GT(progress.done, 0);
  EXPECT_LT(progress.done, progress.total) << "the slow rate is 384 KiB/s";
  EXPECT_EQ(progress.fileSize, static_cast<int64_t>(kMedium.size()));
  EXPECT_STREQ(progress.fileName, "medium.bin");
  ASSERT_TRUE(waitEvent(LIB_EVENT_JOB_FINISHED, handle, std::chrono::seconds(120)));
  EXPECT_TRUE(testsupport::readAll(folder_.file("medium.bin")) == kMedium);
}

TEST_F(RealEngineRouteTest, EngineKilledPartWayAsksTheHostAndResumes) {
  const LibJobHandle handle = startJob({"resume.bin"}, 0);
  // Resume data saved with the first MiB (four pieces) in it.
  ASSERT_TRUE(waitFor([&] { return enginetest::savedPieces(realEngine_.folder()) >= 4; }, std::chrono::seconds(60)));

  // The launcher brings the engine back only when the test says so.
  script_.setOutcome(enginetest::LauncherScript::Outcome::kSilent);
  realEngine_.stop("KILL");
  const size_t logBefore = nginx_->accessLog().size();
  ASSERT_TRUE(realEngine_.start());
  script_.post([](ILauncherEventListener& l) { l.OnEngineReady(); });

  ASSERT_TRUE(waitEvent(LIB_EVENT_ASK_RESUME, handle, std::chrono::seconds(60)));
  EXPECT_EQ(LibAnswerResume(handle, 1, 0), LIB_OK);
  ASSERT_TRUE(waitEvent(LIB_EVENT_JOB_FINISHED, handle, std::chrono::seconds(120)));
  JobFinishInfo finish{};
  ASSERT_EQ(LibGetJobFinish(handle, &finish), LIB_OK);
  EXPECT_EQ(finish.result, 0);
  EXPECT_TRUE(testsupport::readAll(folder_.file("resume.bin")) == kResume);
  EXPECT_LT(enginetest::bytesServed(nginx_->accessLog(), logBefore, "/resume.bin"),
            static_cast<int64_t>(kResume.size()) - (1 << 20) + 1);
}

TEST_F(RealEngineRouteTest, JobWithAFileWithoutMetainfoCompletesOnTheDirectRoute) {
  const LibJobHandle handle = startJob({"small.bin", "bare.bin"});
  EXPECT_TRUE(givenBackAndCompleted(handle, 2, std::chrono::seconds(120)));
  EXPECT_EQ(testsupport::readAll(folder_.file("small.bin")), kSmall);
  EXPECT_EQ(testsupport::readAll(folder_.file("bare.bin")), kBare);
}

// The engine drops a server that answers ranges with the whole file; with no
// source left it gives the job back after its no-progress bound, and the
// library ends the job on the direct route.
TEST_F(RealEngineRouteTest, JobWhoseServerIgnoresRangesIsGivenBackAndCompletesOnTheDirectRoute) {
  const LibJobHandle handle =
      job({{nginx_->httpUrl("/norange/whole.bin"), "whole.bin", -1}}, nullptr, folder_.str().c_str());
  ASSERT_EQ(LibStartJob(handle, 1), LIB_OK);
  EXPECT_TRUE(givenBackAndCompleted(handle, 1, std::chrono::seconds(180)));
  EXPECT_EQ(testsupport::readAll(folder_.file("whole.bin")), kMedium);
}

}  // namespace
