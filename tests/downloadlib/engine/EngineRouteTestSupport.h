// Test helpers of the engine route: a launcher scripted by the test, a route
// factory that gives the job manager the real engine route (with that launcher)
// and the real direct route, a clock the test can move forward, and a fixture
// that runs the library through its entry points against a scripted engine.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "downloadlib/api/DownloadLib.h"
#include "downloadlib/direct/CPlatFormDownloader.h"
#include "downloadlib/engine/CEngineDownloader.h"
#include "downloadlib/engine/IEngineLauncher.h"
#include "downloadlib/engine/ILauncherEventListener.h"
#include "ndx/nodrixqos/layers/nwCCDNLocalClientLayer.h"
#include "ndx/nodrixqos/platform/cpCTimer.h"
#include "ndx/nodrixqos/util/utSettings.h"
#include "sys/Clock.h"
#include "tests/downloadlib/LibTestSupport.h"
#include "tests/support/ScriptedEngine.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

namespace enginetest {

using namespace std::chrono_literals;
namespace L = nwengine;

// What the launchers of a route do, as the test says. Any thread.
class LauncherScript {
 public:
  enum class Outcome {
    kReady,         // the engine is ready at the launcher's first turn
    kUpdateFailed,  // the update fails at the launcher's first turn
    kSilent,        // the launcher reports nothing of itself
  };

  // What every launch from now on does first.
  void setOutcome(Outcome outcome) {
    std::lock_guard guard(mutex_);
    outcome_ = outcome;
  }
  // Runs action on the current launcher's listener at one of its next turns
  // (worker thread, under the library lock), one action per turn.
  void post(std::function<void(ILauncherEventListener&)> action) {
    std::lock_guard guard(mutex_);
    actions_.push_back(std::move(action));
  }
  int launches() const {
    std::lock_guard guard(mutex_);
    return launches_;
  }
  bool waitForLaunches(int n, std::chrono::milliseconds bound = 20s) const {
    std::unique_lock guard(mutex_);
    return changed_.wait_for(guard, bound, [&] { return launches_ >= n; });
  }

 private:
  friend class ScriptedLauncher;
  Outcome launched() {
    std::lock_guard guard(mutex_);
    ++launches_;
    changed_.notify_all();
    return outcome_;
  }
  std::function<void(ILauncherEventListener&)> nextAction() {
    std::lock_guard guard(mutex_);
    if (actions_.empty()) return {};
    auto action = std::move(actions_.front());
    actions_.pop_front();
    return action;
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Outcome outcome_ = Outcome::kReady;
  std::deque<std::function<void(ILauncherEventListener&)>> actions_;
  int launches_ = 0;
};

// A launcher whose reports come from its script, on its timer's turns of the
// worker loop. The route may destroy it inside any report.
class ScriptedLauncher : public IEngineLauncher {
 public:
  explicit ScriptedLauncher(LauncherScript& script) : script_(script) {}
  ~ScriptedLauncher() override {
    if (timer_) timer_->Stop();
  }
  void SetListener(ILauncherEventListener* listener) override {
    listener_ = listener;
    outcome_ = script_.launched();
    if (timer_.CreateInstance(CID_cpCTimer)) timer_->Start(10, &ScriptedLauncher::OnTimer, this, 0x7E58, {});
  }

 private:
  static void OnTimer(void* self) { static_cast<ScriptedLauncher*>(self)->turn(); }
  void turn() {
    if (first_) {
      first_ = false;
      if (outcome_ == LauncherScript::Outcome::kReady) return listener_->OnEngineReady();
      if (outcome_ == LauncherScript::Outcome::kUpdateFailed) return listener_->OnEngineUpdateFailed();
    }
    if (auto action = script_.nextAction()) action(*listener_);
  }

  LauncherScript& script_;
  ILauncherEventListener* listener_ = nullptr;
  LauncherScript::Outcome outcome_ = LauncherScript::Outcome::kReady;
  bool first_ = true;
  tvSmartPtr<cpCTimer> timer_;
};

// The real routes, the engine route with scripted launchers; installed while
// it lives.
class EngineRouteFactory : public CJobManager::RouteFactory {
 public:
  explicit EngineRouteFactory(LauncherScript& script) : script_(script) {
    CJobManager::SetRouteFactoryForTesting(this);
  }
  ~EngineRouteFactory() override { CJobManager::SetRouteFactoryForTesting(nullptr); }
  std::unique_ptr<CJobDownloader> CreateEngineRoute(IJobDownloadEventListener* manager) override {
    LauncherScript* script = &script_;
    return std::make_unique<CEngineDownloader>(manager,
                                               [script] { return std::make_unique<ScriptedLauncher>(*script); });
  }
  std::unique_ptr<CJobDownloader> CreateDirectRoute(IJobDownloadEventListener* manager) override {
    return std::make_unique<CPlatFormDownloader>(manager);
  }

 private:
  LauncherScript& script_;
};

// The system's time moved on by an offset the test sets.
class OffsetClock : public sys::Clock {
 public:
  sys::CalendarTime now() const override {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count() +
                    offsetMs_.load();
    return {ms / 1000, static_cast<int32_t>(ms % 1000)};
  }
  void advanceSeconds(int64_t s) { offsetMs_ += s * 1000; }

 private:
  std::atomic<int64_t> offsetMs_{0};
};

// The library through its entry points, its engine route talking to a scripted
// engine on a free port, events posted to a queue window.
class EngineRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    libtest::useTemporaryEngineFolder();
    sys::setInternetConnectedForTesting(true);
    sys::setClockForTesting(&clock_);
    utSetSetting(utSetting::EnginePort, std::to_string(engine_.port()));
  }
  void TearDown() override {
    LibFinalize();
    utResetSettings();
    sys::setClockForTesting(nullptr);
    sys::setInternetConnectedForTesting(std::nullopt);
  }

  void initialize() { ASSERT_EQ(LibInitialize(&window_, nullptr, nullptr), LIB_OK); }

  // A job with the given files (URL, name, size) in the test's folder.
  LibJobHandle job(const std::vector<std::tuple<std::string, std::string, int64_t>>& files, const char* code = nullptr,
                   const char* key = "job-key") {
    LibJobHandle handle = 0;
    EXPECT_EQ(LibCreateJob(&handle, code, key), LIB_OK);
    for (const auto& [url, name, size] : files) {
      EXPECT_EQ(LibAddFile(handle, url.c_str(), folder_.str().c_str(), name.c_str(), size, 1), LIB_OK);
    }
    return handle;
  }

  // Waits for an event of the job (0: a library-wide event) from the posted ones.
  bool waitEvent(int event, LibJobHandle param = 0, std::chrono::milliseconds bound = 30s) {
    return window_.waitForEvent(event, param, bound);
  }
  int countEvents(int event, LibJobHandle param = 0) const { return window_.countEvents(event, param); }
  // Pops every notice of the job: (code, text).
  std::vector<std::pair<int, std::string>> notices(LibJobHandle handle) {
    std::vector<std::pair<int, std::string>> out;
    for (;;) {
      int length = 0;
      EXPECT_EQ(LibGetNoticeLength(handle, &length), LIB_OK);
      std::string text(static_cast<size_t>(std::max(length, 1)), '\0');
      JobNotice notice{};
      notice.text = length > 0 ? text.data() : nullptr;
      EXPECT_EQ(LibPopNotice(handle, &notice), LIB_OK);
      if (notice.code == LIB_NOTICE_NONE) return out;
      out.emplace_back(notice.code, length > 0 ? std::string(text.c_str()) : std::string());
    }
  }
  // The job a command names, or -1 for a command that names none.
  static int64_t jobOf(const nwEngineCommand& c) {
    switch (c.command) {
      case L::kCommandFileList:
      case L::kCommandFileListBegin: return c.listHeader.jobId;
      case L::kCommandFileEntry: return c.fileEntry.jobId;
      case L::kCommandUseEngine:
      case L::kCommandFileListEnd: return c.jobRef.jobId;
      case L::kCommandStopJob: return c.stopJob.jobId;
      case L::kCommandResumeAnswer: return c.resumeAnswer.jobId;
      default: return -1;
    }
  }
  // The commands the engine received that name the job (jobId), by number.
  std::vector<uint32_t> commandsOf(uint32_t jobId) const {
    std::vector<uint32_t> out;
    for (const auto& r : engine_.commands()) {
      if (jobOf(r.command) == jobId) out.push_back(r.command.command);
    }
    return out;
  }
  bool waitForCommand(uint32_t command, int count = 1) const {
    return engine_.waitFor([&](const std::vector<testsupport::ScriptedEngine::Received>& received) {
      return std::count_if(received.begin(), received.end(), [&](const auto& r) {
               return r.command.command == command;
             }) >= count;
    });
  }

  OffsetClock clock_;
  testsupport::ScriptedEngine engine_;
  LauncherScript script_;
  EngineRouteFactory routes_{script_};
  libtest::QueueWindow window_;
  testsupport::TempDir folder_;
};

}  // namespace enginetest
