/*
 * Drives a route through TestRoute and checks how it takes jobs, ticks them, passes their reports
 * on and lets them go. The fixture owns the jobs while the route refers to them by raw pointer, so
 * a job has to leave the route before it is destroyed. The tests move time with advance(), which
 * runs the timer manager's tick on the test thread. Results are read back from the lists TestRoute
 * keeps, from the shared callback log filtered by job handle, and from each job's notice queue.
 */
#include "downloadlib/CJobDownloader.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "downloadlib/CJob.h"
#include "downloadlib/IJobDownloadEventListener.h"
#include "ndx/nodrixqos/CNdx.h"
#include "ndx/nodrixqos/platform/cpCMutex.h"
#include "ndx/nodrixqos/platform/cpCTimerManager.h"
#include "sys/Clock.h"
#include "sys/Environment.h"
#include "tests/downloadlib/LibTestSupport.h"

namespace {

using libtest::CallbackLog;
using libtest::TestRoute;

// Empty bodies are enough here: the route needs a listener, but these tests look only at the route
// and its jobs.
struct SilentManager : IJobDownloadEventListener {
  void OnEngineUpdateSize(const char*, int64_t) override {}
  void OnEngineUpdateProgress(const char*, int64_t) override {}
  void OnEngineUpdateFinished() override {}
  void OnEngineUpdateFailed() override {}
  void OnEngineRouteUnavailable() override {}
  void OnEngineJobGivenUp(CJob*) override {}
  void OnPathAccessFailed(int) override {}
  void OnEngineStateChanged(int) override {}
};

// A route over a timer manager whose tick the test drives against a manual clock.
class RouteTest : public libtest::LibraryObjectTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LibraryObjectTest::SetUp());
    timers_ = cpCTimerManager::Create(lock_, /*startTick=*/false);
    route_ = std::make_unique<TestRoute>(&manager_, "route");
  }
  // The route goes first because it holds raw job pointers and has its timer in the timer manager;
  // destroying either of those earlier would leave it with dangling pointers.
  void TearDown() override {
    route_.reset();
    jobs_.clear();
    cpCTimerManager::Destroy();
    LibraryObjectTest::TearDown();
  }

  CJob* newJob() {
    // Both arguments read the size before the new element is added, so the first job gets id 0 and
    // handle 100, the second id 1 and handle 101.
    jobs_.push_back(std::make_unique<CJob>(static_cast<int>(jobs_.size()), 100 + jobs_.size()));
    CJob* job = jobs_.back().get();
    job->SetEvents({nullptr, &CallbackLog::Record, &events_});
    EXPECT_EQ(job->AddFile("http://h/f", "/dl", "f", -1, 0), LIB_OK);
    return job;
  }
  // A job with zero bytes done raises no progress event, so tests call this for the jobs that
  // should report on the next tick.
  void giveBytes(CJob* job, int64_t done) {
    JobProgressInfo p{};
    p.done = done;
    job->UpdateProgress(p);
  }
  // Moves the clock on and runs one timer tick, as the worker would, under the lock.
  void advance(int64_t ms) {
    clock_.advanceMs(ms);
    std::lock_guard guard(*lock_);
    timers_->Tick();
  }
  // The events raised for one job, in order.
  std::vector<int> eventsOf(const CJob* job) const {
    std::vector<int> out;
    for (const CallbackLog::Call& c : events_.calls) {
      if (c.param == job->Handle()) out.push_back(c.event);
    }
    return out;
  }
  std::vector<int> noticesOf(CJob* job) {
    std::vector<int> codes;
    JobNotice notice{0, nullptr};
    // An empty queue yields LIB_NOTICE_NONE, which ends the loop; with a null text pointer the
    // texts are dropped.
    for (job->PopNotice(&notice); notice.code != LIB_NOTICE_NONE; job->PopNotice(&notice)) codes.push_back(notice.code);
    return codes;
  }

  cpCTimerManager* timers_ = nullptr;
  SilentManager manager_;
  CallbackLog events_;
  std::vector<std::unique_ptr<CJob>> jobs_;
  std::unique_ptr<TestRoute> route_;
};

TEST_F(RouteTest, BuildingTwoRoutesLeavesOneLaunchLineInAFreshLog) {
  servicelog::WriteLine("from before");
  TestRoute second(&manager_, "second");
  TestRoute third(&manager_, "third");
  EXPECT_EQ(libtest::logMessages(), std::vector<std::string>{"[MeshloadLib] Launch(3.5.0.2)"});
}

TEST_F(RouteTest, StartHoldsTheJobClearsTheNetworkMarkAndStartsTheTick) {
  CJob* job = newJob();
  route_->SetNetworkDown(true);
  bool markSeenByStart = true;
  // The hook runs inside RouteStart, so it shows that the mark is cleared before the route's own
  // start step. The flag begins as true so that a hook that never ran would fail the test.
  route_->onStart = [&](CJob*) { markSeenByStart = route_->NetworkDown(); };

  EXPECT_EQ(route_->RouteStart(job), LIB_OK);
  EXPECT_FALSE(markSeenByStart);
  EXPECT_TRUE(route_->Holds(job));
  EXPECT_EQ(job->State(), CJob::kRunning);
  EXPECT_TRUE(route_->TickRunning());

  // The second start is turned down before the route's own start step, so started keeps its single
  // entry.
  EXPECT_EQ(route_->RouteStart(job), LIB_ERR_JOB_RUNNING);
  EXPECT_EQ(route_->started.size(), 1u);
}

TEST_F(RouteTest, StartAnswersWhatTheRouteAnswers) {
  route_->startResult = LIB_ERR_NETWORK_DOWN;
  EXPECT_EQ(route_->RouteStart(newJob()), LIB_ERR_NETWORK_DOWN);
}

TEST_F(RouteTest, StopLetsTheJobGoAndStopsTheTickWithTheLastJob) {
  CJob* a = newJob();
  CJob* b = newJob();
  route_->RouteStart(a);
  route_->RouteStart(b);

  EXPECT_EQ(route_->RouteStop(a), LIB_OK);
  EXPECT_EQ(a->State(), CJob::kStopped);
  EXPECT_FALSE(route_->Holds(a));
  // b is still held, so the tick has to go on until the second stop empties the route.
  EXPECT_TRUE(route_->TickRunning());
  EXPECT_EQ(route_->RouteStop(b), LIB_OK);
  EXPECT_FALSE(route_->TickRunning());
  EXPECT_EQ(route_->stopped, (std::vector<CJob*>{a, b}));

  EXPECT_EQ(route_->RouteStop(b), LIB_ERR_NOT_IN_ROUTE);
}

TEST_F(RouteTest, ResumeAnswerReachesOnlyAHeldJob) {
  CJob* job = newJob();
  EXPECT_EQ(route_->RouteResume(job, 1, 0), LIB_ERR_NOT_IN_ROUTE);
  route_->RouteStart(job);
  EXPECT_EQ(route_->RouteResume(job, 1, 1), LIB_OK);
  EXPECT_EQ(route_->resumed, std::vector<CJob*>{job});
  EXPECT_EQ(route_->lastApplyToAll, 1);
}

TEST_F(RouteTest, EverySecondEachJobIsTickedThenReportsItsProgress) {
  CJob* quiet = newJob();
  CJob* busy = newJob();
  route_->RouteStart(quiet);
  route_->RouteStart(busy);
  giveBytes(busy, 10);

  // At 900 ms the tick is too early; 100 ms more makes the full 1000 and both jobs are ticked in
  // start order. quiet has no bytes, so it is ticked without raising an event.
  advance(900);
  EXPECT_TRUE(route_->ticked.empty());
  advance(100);
  EXPECT_EQ(route_->ticked, (std::vector<CJob*>{quiet, busy}));
  EXPECT_TRUE(eventsOf(quiet).empty());
  EXPECT_EQ(eventsOf(busy), std::vector<int>{LIB_EVENT_JOB_PROGRESS});

  advance(1000);
  EXPECT_EQ(route_->ticked.size(), 4u);
}

TEST_F(RouteTest, ReportsForAJobTheRouteDoesNotHoldAreIgnored) {
  CJob* job = newJob();
  // With the state set by hand the job itself would accept these reports, so only the route's
  // check that it holds the job can keep them out.
  job->SetState(CJob::kRunning);
  JobProgressInfo p{};
  p.done = 5;
  route_->ReportProgressUpdate(job, p);
  route_->ReportNotice(job, LIB_NOTICE_NETWORK_DOWN);
  route_->ReportNotice(job, LIB_NOTICE_JOB_FAILED, "why");
  route_->ReportSizeInfo(job, 1, 10);
  route_->ReportFileDone(job, "/dl/f", "u");
  route_->ReportFileDone(job, "/dl/f", "detail", "u");
  route_->ReportFinish(job, 1, 0);
  route_->ReportNoticeAndRemove(job, LIB_NOTICE_JOB_FAILED, "why");
  route_->RemoveJob(job);

  EXPECT_TRUE(events_.calls.empty());
  EXPECT_EQ(job->Progress().done, 0);
  EXPECT_EQ(job->State(), CJob::kRunning);
}

TEST_F(RouteTest, ReportsForAHeldJobReachIt) {
  CJob* job = newJob();
  route_->RouteStart(job);
  route_->ReportSizeInfo(job, 1, 10);
  route_->ReportFileDone(job, "/DL/F", "http://h/f");
  route_->ReportNotice(job, LIB_NOTICE_DISK_FULL, "http://h/f");
  EXPECT_EQ(eventsOf(job),
            (std::vector<int>{LIB_EVENT_JOB_SIZE_INFO, LIB_EVENT_FILE_DONE, LIB_EVENT_JOB_NOTICE}));
  // The reported path matches the file added as /dl/f in spite of its case, and the text keeps the
  // spelling that was reported.
  FileDoneInfo done{};
  job->PopFileDone(&done);
  EXPECT_STREQ(done.text, "http://h/f,/DL/F");
}

TEST_F(RouteTest, FinishLetsTheJobGoBeforeTheEndIsRaised) {
  CJob* job = newJob();
  route_->RouteStart(job);
  struct Probe {
    TestRoute* route;
    CJob* job;
    std::vector<int> events;
    bool heldAtTheEnd = true;
  } probe{route_.get(), job, {}};
  // A lambda without captures converts to a plain function pointer, so its state travels through
  // the user pointer. Holds is asked from within the finish event to show that the route has
  // already let go.
  job->SetEvents({nullptr, [](int event, intptr_t, void* user) {
    auto* p = static_cast<Probe*>(user);
    p->events.push_back(event);
    if (event == LIB_EVENT_JOB_FINISHED) p->heldAtTheEnd = p->route->Holds(p->job);
  }, &probe});

  route_->ReportFinish(job, 1, 0);
  EXPECT_EQ(probe.events, std::vector<int>{LIB_EVENT_JOB_FINISHED});
  EXPECT_FALSE(probe.heldAtTheEnd);
  EXPECT_FALSE(route_->TickRunning());
  EXPECT_EQ(job->State(), CJob::kFinished);
}

TEST_F(RouteTest, AFinalFailureLeavesTheJobRunningAndStartableAgain) {
  CJob* job = newJob();
  route_->RouteStart(job);
  route_->ReportNoticeAndRemove(job, LIB_NOTICE_JOB_FAILED, "server error");
  EXPECT_FALSE(route_->Holds(job));
  EXPECT_FALSE(route_->TickRunning());
  // Leaving the route this way does not change the state, yet the job can start again because
  // RouteStart goes by whether the route holds it.
  EXPECT_EQ(job->State(), CJob::kRunning);
  // The 12 characters of "server error" plus the terminating null give 13.
  EXPECT_EQ(job->NoticeLength(), 13);
  EXPECT_EQ(route_->RouteStart(job), LIB_OK);
}

TEST_F(RouteTest, NetworkLossIsNoticedByEveryJobAndItsReturnByTheTickedJob) {
  CJob* a = newJob();
  CJob* b = newJob();
  route_->RouteStart(a);
  route_->RouteStart(b);

  sys::setInternetConnectedForTesting(false);
  advance(1000);
  advance(1000);
  EXPECT_TRUE(route_->NetworkDown());
  sys::setInternetConnectedForTesting(true);
  advance(1000);
  EXPECT_FALSE(route_->NetworkDown());

  // The mark belongs to the route, not to a job: the return is noted once, by a, which is ticked
  // first, so b keeps only its loss notice.
  EXPECT_EQ(noticesOf(a), (std::vector<int>{LIB_NOTICE_NETWORK_DOWN, LIB_NOTICE_NETWORK_BACK}));
  EXPECT_EQ(noticesOf(b), std::vector<int>{LIB_NOTICE_NETWORK_DOWN});
}

TEST_F(RouteTest, AJobDeletedByACallbackDuringTheTickIsSkipped) {
  CJob* first = newJob();
  CJob* second = newJob();
  route_->RouteStart(first);
  route_->RouteStart(second);
  giveBytes(first, 1);
  // The host deletes the second job when the first one reports progress.
  struct Host {
    TestRoute* route;
    // Taken out of jobs_, which keeps a null entry in its place, so TearDown does not delete the
    // job again.
    std::unique_ptr<CJob> victim;
  } host{route_.get(), std::move(jobs_[1])};
  first->SetEvents({nullptr, [](int, intptr_t, void* user) {
    auto* h = static_cast<Host*>(user);
    if (!h->victim) return;
    // The stop comes before the delete so that the route drops its pointer while the job still
    // exists.
    h->route->RouteStop(h->victim.get());
    h->victim.reset();
  }, &host});

  advance(1000);
  EXPECT_EQ(route_->ticked, std::vector<CJob*>{first});
  EXPECT_FALSE(host.victim);
}

TEST_F(RouteTest, ARouteDestroyedInItsOwnTickStopsAtOnce) {
  CJob* a = newJob();
  CJob* b = newJob();
  route_->RouteStart(a);
  route_->RouteStart(b);
  giveBytes(a, 1);
  bool destroyed = false;
  route_->reportDestructionTo(&destroyed);
  TestRoute* raw = route_.get();
  // Destroys the route from inside its own job tick, after which the tick must touch neither the
  // route nor b. a has bytes to report, so the absence of its event shows that nothing ran on
  // after the hook.
  raw->onTick = [this](CJob*) { route_.reset(); };

  advance(1000);
  EXPECT_TRUE(destroyed);
  EXPECT_TRUE(eventsOf(a).empty());
  EXPECT_EQ(timers_->Count(), 0u);
}

}  // namespace
