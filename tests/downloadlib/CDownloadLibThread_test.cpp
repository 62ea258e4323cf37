/*
 * Starts and ends the download library through its public calls and judges its worker thread
 * mostly by the lines it leaves in the library's log. The plain cases fix the order of those
 * lines: the message loop ends before the job manager is destroyed. The others hold the worker
 * with a gate, at its start or inside a job's tick, or finalise while jobs and callbacks are
 * active. Each test ends in a TearDown that opens the start gate before finalising, because a
 * worker still held there could not end.
 */
#include "downloadlib/CDownloadLibThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "downloadlib/api/DownloadLib.h"
#include "sys/Environment.h"
#include "tests/downloadlib/LibTestSupport.h"
#include "tests/support/Wait.h"

namespace {

using libtest::QueueWindow;
using libtest::TestRoute;
using libtest::TestRouteFactory;
using Lines = std::vector<std::string>;

// A gate a test closes to hold the worker thread somewhere, and opens again.
class Gate {
 public:
  void close() {
    std::lock_guard guard(mutex_);
    open_ = false;
    // Forgetting the last arrival lets one gate serve several tests: waitUntilReached() then waits
    // for a new one.
    reached_ = false;
  }
  void open() {
    {
      std::lock_guard guard(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  // Called where the worker is to be held.
  void pass() {
    // Arrival is noted before the wait, so the test learns that the worker is held while it is
    // held. At an open gate the call marks the arrival and goes straight on.
    std::unique_lock guard(mutex_);
    reached_ = true;
    changed_.notify_all();
    changed_.wait(guard, [&] { return open_; });
  }
  bool waitUntilReached() {
    std::unique_lock guard(mutex_);
    // False after 20 seconds, so a worker that never arrives fails the test instead of hanging it.
    return changed_.wait_for(guard, std::chrono::seconds(20), [&] { return reached_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Open from the start: a gate that no test has closed holds nobody.
  bool open_ = true;
  bool reached_ = false;
};

Gate g_startGate;

class LibraryThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    libtest::useTemporaryEngineFolder();
    sys::setInternetConnectedForTesting(true);
  }
  void TearDown() override {
    // Opened first, so that a test that failed half-way does not leave LibFinalize with a worker
    // that cannot move. Tests that have already finalised go through LibFinalize a second time
    // here.
    g_startGate.open();
    CDownloadLibThread::SetWorkerStartHookForTesting(nullptr);
    LibFinalize();
    sys::setInternetConnectedForTesting(std::nullopt);
  }
  static Lines cycle() {
    return {"Initialize", "Finalize Begin", "Exit GetMessage Loop", "Destroy JobManager", "Finalize End"};
  }

  // The frame's own lines: unless a test installs routes of its own, no route is
  // made, so none writes to the log.
  TestRouteFactory noRoutes_{false, false};
};

TEST_F(LibraryThreadTest, FinalisingAtOnceEndsTheLoopBeforeTheJobManagerGoes) {
  ASSERT_EQ(LibInitialize(nullptr, nullptr, nullptr), LIB_OK);
  EXPECT_EQ(LibFinalize(), LIB_OK);
  EXPECT_EQ(libtest::libraryLines(), cycle());
}

TEST_F(LibraryThreadTest, RoutesLeaveOneLaunchLineBeforeInitialize) {
  TestRouteFactory routes(true, true);
  ASSERT_EQ(LibInitialize(nullptr, nullptr, nullptr), LIB_OK);
  LibFinalize();
  Lines expected = cycle();
  // Two routes are switched on, yet one launch line is expected, and it comes before "Initialize".
  expected.insert(expected.begin(), "Launch(3.5.0.2)");
  EXPECT_EQ(libtest::libraryLines(), expected);
}

TEST_F(LibraryThreadTest, ASecondStartLeavesOnlyItsOwnLines) {
  QueueWindow window;
  ASSERT_EQ(LibInitialize(&window, nullptr, nullptr), LIB_OK);
  LibJobHandle job = 0;
  ASSERT_EQ(LibCreateJob(&job, nullptr, nullptr), LIB_OK);
  EXPECT_EQ(LibAddFile(job, "http://h/a", "", nullptr, -1, 1), LIB_ERR_NO_FOLDER);
  LibFinalize();
  // Makes sure that the first run did leave a line of its own; without it the comparison after the
  // second start would prove little.
  ASSERT_EQ(libtest::libraryLines()[1], "download path access failed");

  ASSERT_EQ(LibInitialize(&window, nullptr, nullptr), LIB_OK);
  LibFinalize();
  // Equal to a bare cycle: the second start begins the log anew instead of adding to it.
  EXPECT_EQ(libtest::libraryLines(), cycle());
}

TEST_F(LibraryThreadTest, InitialisingTwiceAnswers518UntilFinalised) {
  ASSERT_EQ(LibInitialize(nullptr, nullptr, nullptr), LIB_OK);
  EXPECT_EQ(LibInitializeEx(nullptr, nullptr, nullptr, 0), LIB_ERR_ALREADY_INITIALIZED);
  EXPECT_EQ(LibFinalize(), LIB_OK);
  EXPECT_EQ(LibInitialize(nullptr, nullptr, nullptr), LIB_OK);
  // One line remains, from the last start; neither the refused call nor the first cycle is in the
  // log any more.
  EXPECT_EQ(libtest::libraryLines(), (Lines{"Initialize"}));
}

TEST_F(LibraryThreadTest, AWorkerThatStartsLateLeavesTheLibraryInPlaceUntilFinalised) {
  g_startGate.close();
  CDownloadLibThread::SetWorkerStartHookForTesting([] { g_startGate.pass(); });

  // The worker is held in its start hook, so the call gives up waiting and fails. The library
  // still counts as initialised: the next call gets 518 and not a second worker.
  EXPECT_EQ(LibInitialize(nullptr, nullptr, nullptr), LIB_ERR_FAILED);
  EXPECT_EQ(LibInitialize(nullptr, nullptr, nullptr), LIB_ERR_ALREADY_INITIALIZED);
  LibJobHandle job = 0;
  EXPECT_EQ(LibCreateJob(&job, nullptr, nullptr), LIB_ERR_FAILED);

  // The worker comes up after all; the library still answers as not started.
  g_startGate.open();
  // A worker that comes up late does not turn the failed start into a good one. LibFinalize has to
  // clear it away before a new start can succeed.
  EXPECT_EQ(LibCreateJob(&job, nullptr, nullptr), LIB_ERR_FAILED);
  EXPECT_EQ(LibFinalize(), LIB_OK);
  EXPECT_EQ(libtest::libraryLines(),
            (Lines{"Initialize Failed : 517", "Initialize Failed : 518", "Finalize Begin", "Exit GetMessage Loop",
                   "Destroy JobManager", "Finalize End"}));

  CDownloadLibThread::SetWorkerStartHookForTesting(nullptr);
  EXPECT_EQ(LibInitialize(nullptr, nullptr, nullptr), LIB_OK);
}

TEST_F(LibraryThreadTest, FinalisingWhileAWorkerIsStillStartingCompletes) {
  g_startGate.close();
  CDownloadLibThread::SetWorkerStartHookForTesting([] { g_startGate.pass(); });
  EXPECT_EQ(LibInitialize(nullptr, nullptr, nullptr), LIB_ERR_FAILED);
  // Ensures that the worker is really inside the hook; otherwise finalisation could meet one that
  // has not got that far.
  ASSERT_TRUE(g_startGate.waitUntilReached());

  // The worker is let go once finalisation has begun and waits for it.
  bool begun = false;
  // A second thread is needed because LibFinalize keeps this one busy until the worker has ended.
  // begun needs no lock: it is read after join().
  std::thread opener([&begun] {
    begun = libtest::waitForLibraryLine("Finalize Begin");
    // Opened even when the line never came, so that the worker is not left held.
    g_startGate.open();
  });
  EXPECT_EQ(LibFinalize(), LIB_OK);
  opener.join();
  EXPECT_TRUE(begun);
  const Lines lines = libtest::libraryLines();
  // The worker ended by itself and cleaned up once; it was not given up as stuck.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Destroy JobManager"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Force TerminateThread"), 0);
}

TEST_F(LibraryThreadTest, FinalisingWhileJobsRunDestroysThemAfterTheLoopEnded) {
  TestRouteFactory routes(false, true);
  // Set by the route when it is destroyed, which shows that LibFinalize takes the route down
  // before it returns.
  bool routeGone = false;
  routes.onCreate = [&](TestRoute& route) { route.reportDestructionTo(&routeGone); };
  ASSERT_EQ(LibInitialize(nullptr, nullptr, nullptr), LIB_OK);
  testsupport::TempDir folder;
  for (const char* name : {"a", "b"}) {
    LibJobHandle job = 0;
    ASSERT_EQ(LibCreateJob(&job, nullptr, nullptr), LIB_OK);
    ASSERT_EQ(LibAddFile(job, "http://h/f", folder.str().c_str(), name, -1, 1), LIB_OK);
    ASSERT_EQ(LibStartJob(job, 1), LIB_OK);
  }
  EXPECT_EQ(LibFinalize(), LIB_OK);
  EXPECT_TRUE(routeGone);
  EXPECT_EQ(libtest::libraryLines(), (Lines{"Launch(3.5.0.2)", "Initialize", "Finalize Begin",
                                            "Exit GetMessage Loop", "Destroy JobManager", "Finalize End"}));
}

TEST_F(LibraryThreadTest, CallbacksMayAskTheLibraryWhileItIsBeingFinalised) {
  TestRouteFactory routes(false, true);
  routes.onCreate = [](TestRoute& route) {
    route.startWorkTimer(100, [&route] {
      // Looping over a copy keeps the loop valid even if a report changes the route's own list of
      // jobs.
      const std::vector<CJob*> held = route.Jobs();
      for (CJob* job : held) route.ReportNotice(job, LIB_NOTICE_NETWORK_DOWN);
    });
  };
  struct Asker {
    std::atomic<int> answers{0};
    std::atomic<int> refused{0};
    // Calls the library from within its own callback. If that blocked, the three answers awaited
    // below would not come and the wait would run out.
    static void Callback(int, intptr_t param, void* user) {
      auto* asker = static_cast<Asker*>(user);
      JobProgressInfo progress{};
      const int result = LibGetJobProgress(param, &progress);
      ++(result == LIB_OK ? asker->answers : asker->refused);
      LibGetUserData();
    }
  } asker;
  ASSERT_EQ(LibInitialize(nullptr, &Asker::Callback, &asker), LIB_OK);
  testsupport::TempDir folder;
  LibJobHandle job = 0;
  ASSERT_EQ(LibCreateJob(&job, nullptr, nullptr), LIB_OK);
  ASSERT_EQ(LibAddFile(job, "http://h/f", folder.str().c_str(), "f", -1, 1), LIB_OK);
  ASSERT_EQ(LibStartJob(job, 1), LIB_OK);
  // Finalisation starts once callbacks are known to be arriving, so the two can overlap.
  ASSERT_TRUE(testsupport::waitFor([&] { return asker.answers >= 3; }, std::chrono::seconds(20)));
  EXPECT_EQ(LibFinalize(), LIB_OK);
  const int after = asker.answers + asker.refused;
  // Gives a late callback time to show itself; the sum must not move after LibFinalize has
  // returned.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(asker.answers + asker.refused, after);
}

TEST_F(LibraryThreadTest, AWorkerStuckInAHandlerIsAbandonedAndReclaimedOnceItEnds) {
  // Static, so it needs no capture and still exists for a worker that goes on after it was
  // abandoned.
  static Gate tickGate;
  tickGate.close();
  TestRouteFactory routes(false, true);
  routes.onCreate = [](TestRoute& route) {
    route.onTick = [&route](CJob* job) {
      JobProgressInfo progress{};
      progress.done = 1;
      // Reported before the gate, so that the worker already has something to tell its host when
      // it gets stuck.
      route.ReportProgressUpdate(job, progress);
      tickGate.pass();
    };
  };
  QueueWindow window;
  std::atomic<int> callbacks{0};
  ASSERT_EQ(LibInitialize(&window, [](int, intptr_t, void* user) { ++*static_cast<std::atomic<int>*>(user); },
                          &callbacks),
            LIB_OK);
  testsupport::TempDir folder;
  LibJobHandle job = 0;
  ASSERT_EQ(LibCreateJob(&job, nullptr, nullptr), LIB_OK);
  ASSERT_EQ(LibAddFile(job, "http://h/f", folder.str().c_str(), "f", -1, 1), LIB_OK);
  ASSERT_EQ(LibStartJob(job, 1), LIB_OK);
  ASSERT_TRUE(tickGate.waitUntilReached());

  // The worker now sits in its tick with the library lock held.
  EXPECT_EQ(LibFinalize(), LIB_OK);
  Lines lines = libtest::libraryLines();
  // Neither the end of the loop nor the destruction of the job manager stands between these lines,
  // because the stuck worker reached neither.
  EXPECT_EQ(Lines(lines.end() - 3, lines.end()), (Lines{"Finalize Begin", "Force TerminateThread", "Finalize End"}));
  // As long as the abandoned worker has not ended, a new start is refused.
  EXPECT_EQ(LibInitialize(nullptr, nullptr, nullptr), LIB_ERR_FAILED);

  // Once the handler returns, the abandoned worker reaches no host any more and
  // ends; the next initialisation then succeeds.
  const size_t postedBefore = window.snapshot().size();
  const int callbacksBefore = callbacks.load();
  tickGate.open();
  // Tried again and again, since the worker needs a moment to end. The new start names no window
  // and no callback, so a rise in either count could come only from the old worker.
  EXPECT_TRUE(testsupport::waitFor([] { return LibInitialize(nullptr, nullptr, nullptr) == LIB_OK; },
                                   std::chrono::seconds(20)));
  EXPECT_EQ(window.snapshot().size(), postedBefore);
  EXPECT_EQ(callbacks.load(), callbacksBefore);
}

}  // namespace
