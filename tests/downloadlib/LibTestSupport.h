// Test helpers of the download library: a temporary engine folder (and so service
// log), a fixture with a manual clock and the library lock, a host window that
// queues what is posted to it, a scripted route and a route factory that installs
// it, and a hand-driven tick.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "downloadlib/CJob.h"
#include "downloadlib/CJobDownloader.h"
#include "downloadlib/CJobManager.h"
#include "downloadlib/IEngineRoute.h"
#include "downloadlib/base/DownloadLibTypes.h"
#include "downloadlib/base/ServiceLog.h"
#include "ndx/nodrixqos/CNdx.h"
#include "ndx/nodrixqos/platform/cpCMutex.h"
#include "ndx/nodrixqos/platform/cpCTimerManager.h"
#include "sys/Clock.h"
#include "sys/Environment.h"
#include "sys/HostWindow.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

namespace libtest {

// Points the user's data folder (and so the engine folder and the service log) at
// a temporary folder for the whole test process. The log path is cached on first
// use, so every test of a process shares the folder; call before anything logs.
inline const std::string& useTemporaryEngineFolder() {
  static testsupport::TempDir folder;
  static const std::string path = [] {
    setenv("XDG_DATA_HOME", folder.str().c_str(), 1);
    return folder.str();
  }();
  return path;
}

// Library objects on the test thread: the temporary engine folder, a clock that
// moves only when told, a machine that is online, and the library lock.
class LibraryObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    useTemporaryEngineFolder();
    sys::setClockForTesting(&clock_);
    sys::setInternetConnectedForTesting(true);
    CNdx::RegisterClasses();
    ASSERT_TRUE(lock_.CreateInstance(CID_cpCMutex));
  }
  void TearDown() override {
    sys::setInternetConnectedForTesting(std::nullopt);
    sys::setClockForTesting(nullptr);
  }

  sys::ManualClock clock_;
  tvSmartPtr<cpCMutex> lock_;
};

// The messages of the service log, without their time prefix, in file order.
inline std::vector<std::string> logMessages() {
  const std::string text = testsupport::readAll(servicelog::LogPath());
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    const size_t close = line.find("] ");
    lines.push_back(close == std::string::npos ? line : line.substr(close + 2));
    start = end + 2;
  }
  return lines;
}

// The log's lines that begin with "[MeshloadLib] ", without that tag.
inline std::vector<std::string> libraryLines() {
  std::vector<std::string> out;
  for (const std::string& line : logMessages()) {
    if (line.rfind("[MeshloadLib] ", 0) == 0) out.push_back(line.substr(14));
  }
  return out;
}

// Waits until the library has written the line (read from any thread), or a
// generous bound has passed; true when it has.
inline bool waitForLibraryLine(const std::string& line) {
  return testsupport::waitFor(
      [&] {
        const std::vector<std::string> lines = libraryLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
      },
      std::chrono::seconds(20));
}

// One message posted to a QueueWindow.
struct Posted {
  uint32_t message;
  uintptr_t event;
  intptr_t param;
  std::thread::id thread;
};

// A host window that queues every message posted to it, from any thread.
class QueueWindow : public sys::HostWindow {
 public:
  void post(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    {
      std::lock_guard guard(mutex_);
      posted_.push_back({message, wParam, lParam, std::this_thread::get_id()});
    }
    changed_.notify_all();
  }

  std::vector<Posted> snapshot() const {
    std::lock_guard guard(mutex_);
    return posted_;
  }
  // The event codes posted so far, in order.
  std::vector<int> events() const {
    std::lock_guard guard(mutex_);
    std::vector<int> out;
    for (const Posted& p : posted_) out.push_back(static_cast<int>(p.event));
    return out;
  }
  // Waits until done(posted messages) holds; false after timeout.
  bool waitFor(const std::function<bool(const std::vector<Posted>&)>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock guard(mutex_);
    return changed_.wait_for(guard, timeout, [&] { return done(posted_); });
  }
  // Waits until an event with the parameter (the job's handle, or 0) was posted.
  bool waitForEvent(int event, intptr_t param, std::chrono::milliseconds timeout) {
    return waitFor([&](const std::vector<Posted>& posted) { return countIn(posted, event, param) > 0; }, timeout);
  }
  // How many events with the parameter were posted.
  int countEvents(int event, intptr_t param) const {
    std::lock_guard guard(mutex_);
    return countIn(posted_, event, param);
  }
  void clear() {
    std::lock_guard guard(mutex_);
    posted_.clear();
  }

 private:
  static int countIn(const std::vector<Posted>& posted, int event, intptr_t param) {
    return static_cast<int>(std::count_if(posted.begin(), posted.end(), [&](const Posted& p) {
      return static_cast<int>(p.event) == event && p.param == param;
    }));
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Posted> posted_;
};

// A route whose work is scripted by the test: Start answers startResult, Tick
// watches the network (as both real routes do) and then runs onTick. It keeps
// the engine texts it is given, as the engine route would.
class TestRoute : public CJobDownloader, public IEngineRoute {
 public:
  TestRoute(IJobDownloadEventListener* manager, std::string name)
      : CJobDownloader(manager), name_(std::move(name)) {}
  ~TestRoute() override {
    if (work_) work_->Stop();
    if (destroyed_) *destroyed_ = true;
  }

  // Runs work every periodMs on the worker thread, under the library lock, from
  // a timer of its own, until the route is destroyed.
  void startWorkTimer(uint32_t periodMs, std::function<void()> work) {
    workFunction_ = std::move(work);
    work_.CreateInstance(CID_cpCTimer);
    work_->Start(periodMs, [](void* self) { static_cast<TestRoute*>(self)->workFunction_(); }, this, 0x7E57,
                 tvSmartPtr<>());
  }

  int Start(CJob* job) override {
    started.push_back(job);
    if (onStart) onStart(job);
    return startResult;
  }
  void Stop(CJob* job) override { stopped.push_back(job); }
  void Tick(CJob* job) override {
    ticked.push_back(job);
    CheckNetworkState(job);
    if (onTick) onTick(job);
  }
  void SetEngineText(const char* text) override { engineTexts.push_back(text ? text : "(null)"); }
  int ResumeAnswer(CJob* job, uint8_t resume, uint8_t applyToAll) override {
    resumed.push_back(job);
    lastResume = resume;
    lastApplyToAll = applyToAll;
    return LIB_OK;
  }

  const std::string& name() const { return name_; }
  // Set *flag when this route is destroyed.
  void reportDestructionTo(bool* flag) { destroyed_ = flag; }

  int startResult = LIB_OK;
  std::function<void(CJob*)> onStart;
  std::function<void(CJob*)> onTick;
  std::vector<CJob*> started, stopped, ticked, resumed;
  std::vector<std::string> engineTexts;
  uint8_t lastResume = 0, lastApplyToAll = 0;

 private:
  std::string name_;
  bool* destroyed_ = nullptr;
  tvSmartPtr<cpCTimer> work_;
  std::function<void()> workFunction_;
};

// Installs TestRoutes as the job manager's routes for as long as it lives.
class TestRouteFactory : public CJobManager::RouteFactory {
 public:
  TestRouteFactory(bool withEngine, bool withDirect) : withEngine_(withEngine), withDirect_(withDirect) {
    CJobManager::SetRouteFactoryForTesting(this);
  }
  ~TestRouteFactory() override { CJobManager::SetRouteFactoryForTesting(nullptr); }

  std::unique_ptr<CJobDownloader> CreateEngineRoute(IJobDownloadEventListener* manager) override {
    return make(withEngine_, manager, "engine", engine);
  }
  std::unique_ptr<CJobDownloader> CreateDirectRoute(IJobDownloadEventListener* manager) override {
    return make(withDirect_, manager, "direct", direct);
  }

  // Runs on the worker thread for each route made, before the manager uses it.
  std::function<void(TestRoute&)> onCreate;
  TestRoute* engine = nullptr;
  TestRoute* direct = nullptr;

 private:
  std::unique_ptr<CJobDownloader> make(bool wanted, IJobDownloadEventListener* manager, const char* name,
                                       TestRoute*& made) {
    auto route = wanted ? std::make_unique<TestRoute>(manager, name) : nullptr;
    made = route.get();
    if (route && onCreate) onCreate(*route);
    return route;
  }

  bool withEngine_;
  bool withDirect_;
};

// Records every callback: event, parameter, user value and thread.
struct CallbackLog {
  struct Call {
    int event;
    intptr_t param;
    void* user;
    std::thread::id thread;
  };
  std::vector<Call> calls;

  static void Record(int event, intptr_t param, void* user) {
    static_cast<CallbackLog*>(user)->calls.push_back({event, param, user, std::this_thread::get_id()});
  }
  std::vector<int> events() const {
    std::vector<int> out;
    for (const Call& c : calls) out.push_back(c.event);
    return out;
  }
};

}  // namespace libtest
