/*
 * Drives the library's entry points from the host's side: what they answer before initialisation,
 * how they treat odd arguments, how a job moves through its life, and how events come out while a
 * worker thread runs. Tests that need the library initialise it themselves, after installing a
 * TestRouteFactory where jobs are to be held by scripted routes, so that the factory is in place
 * when the worker makes its routes. Windows, probes and counters are locals of the test body, so a
 * test that hands them to LibInitialize also finalises before they go out of scope. Job state is
 * reached through handles, except where a test looks into the CJob directly.
 */
#include "downloadlib/api/DownloadLib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "downloadlib/CDownloadLibThread.h"
#include "sys/Environment.h"
#include "tests/downloadlib/LibTestSupport.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/TempDir.h"

namespace {

using libtest::Posted;
using libtest::QueueWindow;
using libtest::TestRoute;
using libtest::TestRouteFactory;

// The fixture prepares the surroundings but does not initialise the library, since the window,
// callback and user value differ from test to test and one test needs the uninitialised state.
class LibraryApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    libtest::useTemporaryEngineFolder();
    // The override makes the outcome independent of the machine's real network.
    sys::setInternetConnectedForTesting(true);
  }
  void TearDown() override {
    // Also runs after tests that have finalised already, which works because finalising an
    // uninitialised library answers LIB_OK. It comes before the network override is lifted, so the
    // worker does not see the real network state at the end of a test.
    LibFinalize();
    sys::setInternetConnectedForTesting(std::nullopt);
  }

  LibJobHandle newJob(const char* code = nullptr, const char* key = nullptr) {
    // The handle must start at 0: LibCreateJob refuses a variable that already holds a live job's
    // handle.
    LibJobHandle job = 0;
    EXPECT_EQ(LibCreateJob(&job, code, key), LIB_OK);
    return job;
  }
  // The default size of -1 is the lowest one accepted; -2 is refused with LIB_ERR_BAD_SIZE.
  int addFile(LibJobHandle job, const char* name, int64_t size = -1) {
    return LibAddFile(job, "http://host/files/setup.bin", folder_.str().c_str(), name, size, 1);
  }
  // The job behind a handle, for looking inside; only while the worker leaves it alone.
  static CJob* inside(LibJobHandle job) { return CDownloadLibThread::Instance()->JobManager()->FindJob(job); }

  testsupport::TempDir folder_;
};

TEST_F(LibraryApiTest, BeforeInitialisationEveryEntryPointAnswers517) {
  // Starts at 1 rather than 0 so that the check after the loop can tell that the refused
  // LibCreateJob left the caller's variable alone.
  LibJobHandle job = 1;
  int64_t size = 0;
  int length = 0;
  char byte = 0;
  DataBuffer buffer{&byte, 1};
  JobProgressInfo progress{};
  FileDoneInfo done{};
  JobFinishInfo finish{};
  JobSizeInfo sizeInfo{};
  JobNotice notice{};
  const std::vector<std::pair<const char*, std::function<int()>>> calls = {
      {"LibDownloadData", [&] { return LibDownloadData("http://h/list"); }},
      {"LibGetDataSize", [&] { return LibGetDataSize(&size); }},
      {"LibGetData", [&] { return LibGetData(&buffer); }},
      {"LibAddSizeCheckUrl", [&] { return LibAddSizeCheckUrl("http://h/a"); }},
      {"LibStartSizeCheck", [&] { return LibStartSizeCheck(); }},
      {"LibGetCheckedTotalSize", [&] { return LibGetCheckedTotalSize(&size); }},
      {"LibCreateJob", [&] { return LibCreateJob(&job, "c", "k"); }},
      {"LibSetEngineString", [&] { return LibSetEngineString("x"); }},
      {"LibSetJobEngineFlag", [&] { return LibSetJobEngineFlag(job); }},
      {"LibAddFileEx", [&] { return LibAddFileEx(job, "http://h/a", "/tmp", "a", 0, 1); }},
      {"LibAddFile", [&] { return LibAddFile(job, "http://h/a", "/tmp", "a", -1, 1); }},
      {"LibStartJob", [&] { return LibStartJob(job, 1); }},
      {"LibStopJob", [&] { return LibStopJob(job, 0); }},
      {"LibDeleteJob", [&] { return LibDeleteJob(job); }},
      {"LibAnswerResume", [&] { return LibAnswerResume(job, 1, 0); }},
      {"LibGetRemainingSize", [&] { return LibGetRemainingSize(job, &size); }},
      {"LibGetJobProgress", [&] { return LibGetJobProgress(job, &progress); }},
      {"LibPopFileDone", [&] { return LibPopFileDone(job, &done); }},
      {"LibGetJobFinish", [&] { return LibGetJobFinish(job, &finish); }},
      {"LibGetJobSizeInfo", [&] { return LibGetJobSizeInfo(job, &sizeInfo); }},
      {"LibGetNoticeLength", [&] { return LibGetNoticeLength(job, &length); }},
      {"LibPopNotice", [&] { return LibPopNotice(job, &notice); }},
  };
  // The name is streamed into the failure message because the calls share one assertion and could
  // not be told apart otherwise.
  for (const auto& [name, call] : calls) EXPECT_EQ(call(), LIB_ERR_FAILED) << name;
  EXPECT_EQ(job, 1);
  EXPECT_EQ(LibGetUserData(), nullptr);
  // Finalising is the exception to the table above: with nothing initialised it still succeeds,
  // and TearDown relies on that.
  EXPECT_EQ(LibFinalize(), LIB_OK);
}

TEST_F(LibraryApiTest, UserValueLivesFromInitialisationToFinalisation) {
  int user = 0;
  ASSERT_EQ(LibInitialize(nullptr, nullptr, &user), LIB_OK);
  EXPECT_EQ(LibGetUserData(), &user);
  LibFinalize();
  EXPECT_EQ(LibGetUserData(), nullptr);
}

TEST_F(LibraryApiTest, AddFileEdgeCases) {
  TestRouteFactory routes(false, true);
  ASSERT_EQ(LibInitialize(nullptr, nullptr, nullptr), LIB_OK);
  const LibJobHandle job = newJob();
  const LibJobHandle unknown = job + 1000;

  // Both the handle and the size 0 are bad here, and the size error wins, so the size is judged
  // before the job is looked up. The same unknown handle with a valid size of -1 gives
  // LIB_ERR_FAILED two lines below.
  EXPECT_EQ(LibAddFile(unknown, "http://h/a", folder_.str().c_str(), "a", 0, 1), LIB_ERR_BAD_SIZE);
  EXPECT_EQ(addFile(job, "a", -2), LIB_ERR_BAD_SIZE);
  EXPECT_EQ(addFile(unknown, "a"), LIB_ERR_FAILED);
  EXPECT_EQ(addFile(0, "a"), LIB_ERR_FAILED);
  EXPECT_EQ(addFile(job, "Setup.EXE", -1), LIB_OK);
  // Refused as a duplicate of "Setup.EXE" although URL and size differ: the target path counts,
  // compared without regard to letter case or to the trailing backslash on the folder.
  EXPECT_EQ(LibAddFile(job, "http://h/b", (folder_.str() + "\\").c_str(), "setup.exe", 5, 1), LIB_ERR_FAILED);

  // Options are widened with a zero high half.
  EXPECT_EQ(LibAddFile(job, "http://h/c", folder_.str().c_str(), "c", 10, 0xFFFFFFFFu), LIB_OK);
  // Index 1, because the refused duplicate took no place after "Setup.EXE" at index 0. A
  // sign-extended value would be -1 here instead of 4294967295. Looking inside is fine at this
  // point because the job has not been started.
  EXPECT_EQ(inside(job)->Files()[1]->options, int64_t{0xFFFFFFFF});

  // The route accepts the job and has no onTick script, so the job stays running for the two
  // refusals that follow: a second start and a late file.
  ASSERT_EQ(LibStartJob(job, 1), LIB_OK);
  EXPECT_EQ(LibStartJob(job, 1), LIB_ERR_JOB_RUNNING);
  EXPECT_EQ(addFile(job, "d"), LIB_ERR_FAILED);
}

TEST_F(LibraryApiTest, JobLifecycleThroughTheEntryPoints) {
  TestRouteFactory routes(false, true);
  ASSERT_EQ(LibInitialize(nullptr, nullptr, nullptr), LIB_OK);
  LibJobHandle job = newJob("ABCD", "0123456789012345678901234567890123456789");
  EXPECT_EQ(LibStartJob(job, 1), LIB_ERR_FAILED);  // no files yet

  // A variable that holds a live handle is not overwritten, which keeps the host from losing track
  // of a job.
  LibJobHandle inUse = job;
  EXPECT_EQ(LibCreateJob(&inUse, nullptr, nullptr), LIB_ERR_FAILED);
  EXPECT_EQ(inUse, job);

  ASSERT_EQ(addFile(job, "a"), LIB_OK);
  EXPECT_EQ(LibSetJobEngineFlag(job), LIB_OK);
  EXPECT_EQ(LibSetEngineString("engine text"), LIB_OK);
  EXPECT_EQ(LibStartJob(job, 0), LIB_OK);
  // Succeeds because the route holds the started job and TestRoute answers LIB_OK. After the stop
  // below the same call gives LIB_ERR_NOT_IN_ROUTE, while a second stop gives the general
  // LIB_ERR_FAILED.
  EXPECT_EQ(LibAnswerResume(job, 1, 0), LIB_OK);
  EXPECT_EQ(LibStopJob(job, 12345), LIB_OK);
  EXPECT_EQ(LibStopJob(job, 0), LIB_ERR_FAILED);
  EXPECT_EQ(LibAnswerResume(job, 1, 0), LIB_ERR_NOT_IN_ROUTE);

  // With no notice queued, popping still succeeds and reports LIB_NOTICE_NONE, even with a null
  // text pointer.
  JobNotice notice{0, nullptr};
  EXPECT_EQ(LibPopNotice(job, &notice), LIB_OK);
  EXPECT_EQ(notice.code, LIB_NOTICE_NONE);

  // Deleting ends the handle's validity, so both the progress query and a second delete then fail.
  EXPECT_EQ(LibDeleteJob(job), LIB_OK);
  JobProgressInfo progress{};
  EXPECT_EQ(LibGetJobProgress(job, &progress), LIB_ERR_FAILED);
  EXPECT_EQ(LibDeleteJob(job), LIB_ERR_FAILED);
}

TEST_F(LibraryApiTest, WithoutAnyRouteAJobCannotStart) {
  // With neither route made, jobs can still be created and filled. Starting, stopping and
  // answering fail with LIB_ERR_FAILED, not with the LIB_ERR_NOT_IN_ROUTE given when a route
  // exists but does not hold the job.
  TestRouteFactory routes(false, false);
  ASSERT_EQ(LibInitialize(nullptr, nullptr, nullptr), LIB_OK);
  const LibJobHandle job = newJob();
  ASSERT_EQ(addFile(job, "a"), LIB_OK);
  EXPECT_EQ(LibStartJob(job, 1), LIB_ERR_FAILED);
  EXPECT_EQ(LibStopJob(job, 0), LIB_ERR_FAILED);
  EXPECT_EQ(LibAnswerResume(job, 1, 1), LIB_ERR_FAILED);
}

TEST_F(LibraryApiTest, BeforeADownloadOrACheckThereIsNothingToHandOut) {
  ASSERT_EQ(LibInitialize(nullptr, nullptr, nullptr), LIB_OK);
  char bytes[8];
  std::memset(bytes, '#', sizeof bytes);
  DataBuffer buffer{bytes, sizeof bytes};
  // The -5 and the '#' bytes are markers: finding them intact at the end shows that refused calls
  // wrote nothing to the caller's memory.
  int64_t size = -5;
  EXPECT_EQ(LibGetDataSize(&size), LIB_ERR_FAILED);
  EXPECT_EQ(LibGetData(&buffer), LIB_ERR_FAILED);
  EXPECT_EQ(LibGetData(nullptr), LIB_ERR_FAILED);
  // LIB_OK from this call does not mean that data is there; the size query after it is still
  // refused.
  EXPECT_EQ(LibDownloadData(""), LIB_OK);
  EXPECT_EQ(LibGetDataSize(&size), LIB_ERR_FAILED);
  EXPECT_EQ(bytes[0], '#');
  EXPECT_EQ(LibStartSizeCheck(), LIB_ERR_FAILED);
  EXPECT_EQ(LibGetCheckedTotalSize(&size), LIB_ERR_FAILED);
  EXPECT_EQ(size, -5);
}

TEST_F(LibraryApiTest, TheListDownloadTicksWhileItRunsAndFinalisingEndsItWithoutAReport) {
  TestRouteFactory noRoutes(false, false);
  QueueWindow window;
  ASSERT_EQ(LibInitialize(&window, nullptr, nullptr), LIB_OK);
  testsupport::LoopbackListener server;
  const std::string url = "http://127.0.0.1:" + std::to_string(server.address().port) + "/list.txt";
  ASSERT_EQ(LibDownloadData(url.c_str()), LIB_OK);
  // The server takes the request and keeps the answer back.
  testsupport::PeerSocket peer = server.accept();
  ASSERT_TRUE(peer.valid());
  // Reading the start of the request proves that the download is under way, so the ticks awaited
  // next belong to a transfer that is waiting for its answer.
  EXPECT_EQ(peer.receive(4), "GET ");
  EXPECT_TRUE(window.waitFor([](const std::vector<Posted>& posted) {
    return std::any_of(posted.begin(), posted.end(), [](const Posted& p) { return p.event == LIB_EVENT_DATA_TICK; });
  }));
  // Finalising with the request still open has to drop the connection, which the peer sees as a
  // close. The snapshot is taken afterwards, so a late done or failed event would show up in it.
  EXPECT_EQ(LibFinalize(), LIB_OK);
  EXPECT_TRUE(peer.waitClosed());
  for (const Posted& p : window.snapshot()) {
    EXPECT_EQ(p.event, static_cast<uintptr_t>(LIB_EVENT_DATA_TICK));
    // Events that belong to the library rather than to a job carry 0 where a job event carries the
    // handle.
    EXPECT_EQ(p.param, 0);
  }
}

TEST_F(LibraryApiTest, RemainingSizeComesFromTheJobsProgress) {
  TestRouteFactory routes(false, true);
  ASSERT_EQ(LibInitialize(nullptr, nullptr, nullptr), LIB_OK);
  const LibJobHandle job = newJob();
  int64_t remaining = -1;
  // Before the job's total is known the size check's total is asked for: none here.
  EXPECT_EQ(LibGetRemainingSize(job, &remaining), LIB_ERR_FAILED);
  EXPECT_EQ(LibGetRemainingSize(job + 99, &remaining), LIB_ERR_FAILED);

  JobProgressInfo progress{};
  progress.total = 1000;
  progress.done = 300;
  // Written straight into the job, which is possible because it was never started and no route is
  // working on it. The remaining size is then total minus done, 1000 - 300 = 700.
  inside(job)->UpdateProgress(progress);
  EXPECT_EQ(LibGetRemainingSize(job, &remaining), LIB_OK);
  EXPECT_EQ(remaining, 700);
  EXPECT_EQ(LibGetRemainingSize(job, nullptr), LIB_ERR_FAILED);
}

// A route script that runs the job through its events, one step per tick.
void scriptJob(TestRoute& route) {
  route.onTick = [&route](CJob* job) {
    JobProgressInfo progress = job->Progress();
    // TestRoute::Tick records the job before it calls onTick, so the first tick sees a size of 1.
    // The count covers the whole route, so the script fits a route with a single job; ticks after
    // the third do nothing.
    switch (route.ticked.size()) {
      case 1:
        route.ReportSizeInfo(job, 1, 100);
        progress.total = 100;
        progress.done = 50;
        route.ReportProgressUpdate(job, progress);
        break;
      case 2:
        route.ReportFileDone(job, job->Files()[0]->folder + job->Files()[0]->name, "http://h/a");
        break;
      case 3:
        route.ReportFinish(job, 1, 0);
        break;
    }
  };
}

// Checks, from inside a callback, that the library lock is held: another thread
// asking the library must not get through while the callback runs.
struct LockProbe {
  std::vector<int> events;
  std::vector<std::thread::id> threads;
  std::thread asker;
  // Atomic because the asker thread sets it while the worker reads it. The plain fields need no
  // such care: the worker fills them, and the test reads them after LibFinalize.
  std::atomic<bool> askerDone{false};
  bool askerBlocked = false;
  LibJobHandle job = 0;

  static void Callback(int event, intptr_t param, void* user) {
    auto* probe = static_cast<LockProbe*>(user);
    probe->events.push_back(event);
    probe->threads.push_back(std::this_thread::get_id());
    // The script reports one file, so one asker is started. Assigning a second thread over one not
    // yet joined would terminate the process.
    if (event != LIB_EVENT_FILE_DONE) return;
    probe->job = param;
    probe->asker = std::thread([probe] {
      JobProgressInfo progress{};
      LibGetJobProgress(probe->job, &progress);
      probe->askerDone = true;
    });
    // Gives the asker ample time to finish if the lock were free; if it is still waiting after 200
    // ms, it was blocked. Joining it here instead would deadlock, since it can go on only after
    // this callback returns and the lock is released.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    probe->askerBlocked = !probe->askerDone;
  }
};

TEST_F(LibraryApiTest, WorkerEventsReachTheWindowInOrderAndCallbacksRunOnTheWorkerUnderTheLock) {
  TestRouteFactory routes(false, true);
  routes.onCreate = scriptJob;
  QueueWindow window;
  LockProbe probe;
  ASSERT_EQ(LibInitialize(&window, &LockProbe::Callback, &probe), LIB_OK);
  const LibJobHandle job = newJob();
  ASSERT_EQ(addFile(job, "a"), LIB_OK);
  ASSERT_EQ(LibStartJob(job, 1), LIB_OK);

  ASSERT_TRUE(window.waitFor([](const std::vector<Posted>& posted) {
    return !posted.empty() && posted.back().event == LIB_EVENT_JOB_FINISHED;
  }));
  // Ends the worker before the probe's unguarded vectors are read. The asker is joined next, as a
  // std::thread destroyed while joinable terminates the process.
  LibFinalize();
  probe.asker.join();

  // The script makes four reports: size, progress, file and finish. The two progress events
  // between the file and the end are added by the library itself.
  const std::vector<int> expected = {LIB_EVENT_JOB_SIZE_INFO, LIB_EVENT_JOB_PROGRESS, LIB_EVENT_FILE_DONE,
                                     LIB_EVENT_JOB_PROGRESS,  LIB_EVENT_JOB_PROGRESS, LIB_EVENT_JOB_FINISHED};
  EXPECT_EQ(window.events(), expected);
  EXPECT_EQ(probe.events, expected);
  const std::thread::id worker = window.snapshot().front().thread;
  EXPECT_NE(worker, std::this_thread::get_id());
  for (const Posted& p : window.snapshot()) {
    EXPECT_EQ(p.message, LIB_EVENT_MESSAGE);
    EXPECT_EQ(p.param, job);
    EXPECT_EQ(p.thread, worker);
  }
  for (std::thread::id id : probe.threads) EXPECT_EQ(id, worker);
  EXPECT_TRUE(probe.askerBlocked);
}

TEST_F(LibraryApiTest, HammeringTheEntryPointsWhileTheWorkerTicksRoutes) {
  // The route works on every job it holds ten times a second: progress, files
  // done, notices and the end, all raising events from the worker thread.
  TestRouteFactory routes(false, true);
  routes.onCreate = [](TestRoute& route) {
    route.startWorkTimer(100, [&route] {
      // Works on a copy, so a report that changes what the route holds cannot disturb the loop;
      // Holds then skips a job that has left in the meantime.
      const std::vector<CJob*> held = route.Jobs();
      for (CJob* job : held) {
        if (!route.Holds(job)) continue;
        JobProgressInfo progress = job->Progress();
        progress.total = 10'000;
        progress.done += 1000;
        progress.fileCount = job->FileCount();
        route.ReportProgressUpdate(job, progress);
        route.ReportSizeInfo(job, job->FileCount(), progress.total);
        const auto& files = job->Files();
        // Walks through the files in turn. With three files, done = 1000 picks index 1, 2000 index
        // 2 and 3000 index 0. Counting from zero, notices fall at 3000, 6000 and 9000, and the job
        // ends at 10000, after ten passes or about one second.
        const JobFileEntry& file = *files[static_cast<size_t>(progress.done / 1000) % files.size()];
        route.ReportFileDone(job, file.folder + file.name, file.url);
        if (progress.done % 3000 == 0) route.ReportNotice(job, LIB_NOTICE_DISK_FULL, file.url.c_str());
        if (progress.done >= progress.total) route.ReportFinish(job, job->FileCount(), 0);
      }
    });
  };
  QueueWindow window;
  std::atomic<int> callbacks{0};
  ASSERT_EQ(LibInitialize(&window, [](int, intptr_t, void* user) { ++*static_cast<std::atomic<int>*>(user); },
                          &callbacks),
            LIB_OK);

  const std::string folder = folder_.str() + "/hammer/";
  std::vector<LibJobHandle> live;
  int finishedSeen = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Runs at least 3000 rounds and until five jobs have been seen to finish, but the deadline
  // overrides both, so a stalled worker leads to a failed check below instead of an endless loop.
  for (int round = 0; (round < 3000 || finishedSeen < 5) && std::chrono::steady_clock::now() < deadline; ++round) {
    if (live.size() < 6) {
      LibJobHandle job = 0;
      ASSERT_EQ(LibCreateJob(&job, "HMR", "key"), LIB_OK);
      for (int f = 0; f < 3; ++f) {
        // The round and file number make the name unique, so no file is refused as a duplicate.
        const std::string name = "file" + std::to_string(round) + "_" + std::to_string(f);
        ASSERT_EQ(LibAddFile(job, ("http://h/" + name).c_str(), folder.c_str(), name.c_str(), -1, 1), LIB_OK);
      }
      LibSetJobEngineFlag(job);
      ASSERT_EQ(LibStartJob(job, 1), LIB_OK);
      live.push_back(job);
    }
    // Collected first and removed after the loop, because erasing from live while iterating over
    // it would invalidate the iterators.
    std::vector<LibJobHandle> finished;
    for (LibJobHandle job : live) {
      JobProgressInfo progress{};
      FileDoneInfo done{};
      JobSizeInfo size{};
      // Preset to -1 because the call succeeds for unfinished jobs too; a result of 0 is what
      // marks the job as finished.
      JobFinishInfo finish{-1, -1, -1};
      char text[256];
      JobNotice notice{0, text};
      int length = 0;
      int64_t remaining = 0;
      EXPECT_EQ(LibGetJobProgress(job, &progress), LIB_OK);
      EXPECT_EQ(LibPopFileDone(job, &done), LIB_OK);
      EXPECT_EQ(LibGetJobSizeInfo(job, &size), LIB_OK);
      EXPECT_EQ(LibGetNoticeLength(job, &length), LIB_OK);
      // A notice is popped only if its reported length fits the 256-byte buffer.
      if (length <= static_cast<int>(sizeof text)) {
        EXPECT_EQ(LibPopNotice(job, &notice), LIB_OK);
      }
      // Not checked, as this call fails while neither the job's total nor a checked total is
      // known.
      LibGetRemainingSize(job, &remaining);
      EXPECT_EQ(LibGetJobFinish(job, &finish), LIB_OK);
      if (finish.result == 0) finished.push_back(job);
    }
    // Finished jobs go; now and then a running one is restarted or deleted too.
    for (LibJobHandle job : finished) {
      EXPECT_EQ(LibDeleteJob(job), LIB_OK);
      live.erase(std::find(live.begin(), live.end(), job));
      ++finishedSeen;
    }
    // Hits rounds 20, 60, 100 and so on; in round 20 with six live jobs the victim is index 2. The
    // answers are ignored because the worker may finish the job between any two of these calls.
    if (!live.empty() && round % 40 == 20) {
      const LibJobHandle victim = live[static_cast<size_t>(round) % live.size()];
      LibStopJob(victim, 0);
      LibAnswerResume(victim, 1, 0);
      LibStartJob(victim, 0);
    }
    if (!live.empty() && round % 300 == 150) {
      // Deletes the oldest job whatever its state, so the worker may lose a job it is busy with.
      // It does not count towards finishedSeen.
      EXPECT_EQ(LibDeleteJob(live.front()), LIB_OK);
      live.erase(live.begin());
    }
    // Takes the machine offline from round 250 to 500, then 750 to 1000 and so on, so that the
    // routes' network check also changes state under load. TearDown ends a spell still open when
    // the loop stops.
    if (round % 500 == 250) sys::setInternetConnectedForTesting(false);
    if (round % 500 == 0) sys::setInternetConnectedForTesting(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GE(finishedSeen, 5);
  EXPECT_EQ(LibFinalize(), LIB_OK);
  EXPECT_GT(callbacks.load(), 0);
  // Comparable only now that the worker has ended; before that, an event could have reached one
  // receiver and not yet the other. Equal counts show that window and callback were given the same
  // number of events.
  EXPECT_EQ(window.snapshot().size(), static_cast<size_t>(callbacks.load()));
}

}  // namespace
