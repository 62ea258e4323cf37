/*
 * Checks the manager that keeps jobs by handle, picks the route they run on and turns
 * notifications into host events. start() builds the route factory, then the manager, and
 * registers a window and a callback, so each test can choose which routes exist. Jobs are started
 * on the engine route while there is one and on the direct route otherwise; the test routes record
 * what reached them. Calls are judged by their return code, by those records, and by the events
 * seen in window_ and callbacks_.
 */
#include "downloadlib/CJobManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "downloadlib/CJob.h"
#include "downloadlib/http/ExchangeSession.h"
#include "ndx/nodrixqos/CNdx.h"
#include "ndx/nodrixqos/platform/cpCMutex.h"
#include "ndx/nodrixqos/platform/cpHostAddressCache.h"
#include "sys/Clock.h"
#include "sys/Environment.h"
#include "tests/downloadlib/LibTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using libtest::CallbackLog;
using libtest::QueueWindow;
using libtest::TestRoute;
using libtest::TestRouteFactory;

// A job manager on the test thread, with test routes as chosen.
class ManagerTest : public libtest::LibraryObjectTest {
 protected:
  // The manager has to go before the base fixture takes down what it provides, such as lock_,
  // which the manager was given.
  void TearDown() override {
    manager_.reset();
    LibraryObjectTest::TearDown();
  }

  void start(bool withEngine, bool withDirect, bool withWindow = true) {
    // The manager is not handed the factory as an argument; the factory is simply built first, and
    // that order should be kept.
    factory_ = std::make_unique<TestRouteFactory>(withEngine, withDirect);
    manager_ = std::make_unique<CJobManager>(lock_);
    // A failed ASSERT here leaves only start(), not the calling test. A null window leaves the
    // callback as the one way events arrive, and the last argument is the elevation permission
    // that a later test reads back.
    ASSERT_EQ(manager_->Register(withWindow ? &window_ : nullptr, &CallbackLog::Record, &callbacks_, 1), LIB_OK);
  }

  LibJobHandle jobWithFile(const char* name = "f.bin") {
    // CreateJob refuses a variable that already holds a live handle, so this one begins at 0.
    LibJobHandle job = 0;
    EXPECT_EQ(manager_->CreateJob(&job, "C", "K"), LIB_OK);
    // -1 is an accepted size although no other negative or zero size in these tests is.
    EXPECT_EQ(manager_->AddFile(job, "http://h/f.bin", folder_.str().c_str(), name, -1, 1), LIB_OK);
    return job;
  }
  CJob* job(LibJobHandle handle) { return manager_->FindJob(handle); }
  // Path failure events carry the manager's own address as their parameter, where job events carry
  // a job handle.
  intptr_t opaque() const { return reinterpret_cast<intptr_t>(manager_.get()); }

  testsupport::TempDir folder_;
  QueueWindow window_;
  CallbackLog callbacks_;
  // Empty until start() runs. The test routes are reached through the factory's engine and direct
  // pointers.
  std::unique_ptr<TestRouteFactory> factory_;
  std::unique_ptr<CJobManager> manager_;
};

TEST_F(ManagerTest, WithoutRoutesStartStopAndResumeAnswer517) {
  start(false, false);
  LibJobHandle handle = jobWithFile();
  EXPECT_EQ(manager_->StartJob(handle, 1), LIB_ERR_FAILED);
  EXPECT_EQ(manager_->StopJob(handle), LIB_ERR_FAILED);
  EXPECT_EQ(manager_->AnswerResume(handle, 1, 0), LIB_ERR_FAILED);
  // Deleting needs no route when the job is not running, so it succeeds where the three calls
  // above fail.
  EXPECT_EQ(manager_->DeleteJob(handle), LIB_OK);
}

TEST_F(ManagerTest, DataAndSizeCheckQueriesAnswer517UntilThereIsSomethingToAnswer) {
  start(true, true);
  // The odd starting values of size and byte are markers: a refused query must leave the caller's
  // memory alone, which is checked once the failing calls are done.
  int64_t size = -5;
  char byte = '#';
  DataBuffer buffer{&byte, 1};
  EXPECT_EQ(manager_->GetDataSize(&size), LIB_ERR_FAILED);
  EXPECT_EQ(manager_->GetData(&buffer), LIB_ERR_FAILED);
  EXPECT_EQ(manager_->StartSizeCheck(), LIB_ERR_FAILED);
  EXPECT_EQ(manager_->GetCheckedTotalSize(&size), LIB_ERR_FAILED);
  // An empty URL makes the session and starts nothing.
  EXPECT_EQ(manager_->DownloadData(""), LIB_OK);
  EXPECT_EQ(manager_->DownloadData(nullptr), LIB_OK);
  EXPECT_EQ(manager_->GetDataSize(&size), LIB_ERR_FAILED);
  EXPECT_EQ(manager_->GetData(&buffer), LIB_ERR_FAILED);
  EXPECT_EQ(manager_->GetData(nullptr), LIB_ERR_FAILED);
  EXPECT_EQ(size, -5);
  EXPECT_EQ(byte, '#');
  EXPECT_TRUE(window_.events().empty());
  // The checker exists with the first URL; its total starts at 0.
  EXPECT_EQ(manager_->AddSizeCheckUrl("http://h/a"), LIB_OK);
  EXPECT_EQ(manager_->GetCheckedTotalSize(&size), LIB_OK);
  EXPECT_EQ(size, 0);
  // The checker exists by now, so this failure comes from the null pointer alone.
  EXPECT_EQ(manager_->GetCheckedTotalSize(nullptr), LIB_ERR_FAILED);
  EXPECT_EQ(manager_->SetEngineString("engine text"), LIB_OK);
}

TEST_F(ManagerTest, TheDataDownloadAndTheSizeCheckReportThroughHostEvents) {
  // No host resolves: every URL fails the moment it is opened.
  cpSetHostResolverForTesting([](const std::string&, std::vector<uint32_t>&) { return false; });
  start(false, true);
  EXPECT_EQ(manager_->DownloadData("http://no-such-host.invalid/list.txt"), LIB_OK);
  // The failure is raised before DownloadData returns, and the call still answers LIB_OK: the
  // outcome is told by the event, not by the return value.
  EXPECT_EQ(window_.events(), std::vector<int>{LIB_EVENT_DATA_FAILED});

  EXPECT_EQ(manager_->AddSizeCheckUrl("http://no-such-host.invalid/a.bin"), LIB_OK);
  EXPECT_EQ(manager_->StartSizeCheck(), LIB_OK);
  // The failed list is gone: a new start has nothing to check and reports the total.
  EXPECT_EQ(manager_->StartSizeCheck(), LIB_OK);
  const std::vector<int> expected = {LIB_EVENT_DATA_FAILED, LIB_EVENT_SIZE_CHECK_FAILED,
                                     LIB_EVENT_SIZE_CHECK_DONE};
  EXPECT_EQ(window_.events(), expected);
  EXPECT_EQ(callbacks_.events(), expected);
  // These events belong to no job, so their parameter is 0.
  for (const libtest::Posted& p : window_.snapshot()) EXPECT_EQ(p.param, 0);
  // The resolver is set through a free function and would outlive this test, making host lookups
  // fail in later ones.
  cpSetHostResolverForTesting(nullptr);
}

TEST_F(ManagerTest, CreateJobNumbersJobsAndRefusesAHandleInUse) {
  start(false, true);
  LibJobHandle first = 0, second = 0;
  ASSERT_EQ(manager_->CreateJob(&first, "ABCDE", "key"), LIB_OK);
  ASSERT_EQ(manager_->CreateJob(&second, nullptr, nullptr), LIB_OK);
  EXPECT_NE(first, 0);
  EXPECT_NE(first, second);
  // Job ids count up from 0 and are separate from the handles, which are never 0.
  EXPECT_EQ(job(first)->JobId(), 0);
  EXPECT_EQ(job(second)->JobId(), 1);
  // The code is cut to three characters, so "ABCDE" is kept as "ABC".
  EXPECT_STREQ(job(first)->Code(), "ABC");
  EXPECT_STREQ(job(first)->Key(), "key");

  // A copy of the live handle is passed in. The call must neither overwrite it nor add a job,
  // since the caller would otherwise lose track of the first one.
  LibJobHandle inUse = first;
  EXPECT_EQ(manager_->CreateJob(&inUse, "X", "Y"), LIB_ERR_FAILED);
  EXPECT_EQ(inUse, first);
  EXPECT_EQ(manager_->JobCount(), 2u);
  EXPECT_EQ(manager_->CreateJob(nullptr, "X", "Y"), LIB_ERR_FAILED);

  // The registered window and callback reach the job's events.
  job(first)->AskResume();
  EXPECT_EQ(window_.events(), std::vector<int>{LIB_EVENT_ASK_RESUME});
  ASSERT_EQ(callbacks_.calls.size(), 1u);
  EXPECT_EQ(callbacks_.calls[0].param, first);
}

TEST_F(ManagerTest, AddFileChecksSizeThenJobThenFolderThenTheJobsOwnRules) {
  start(false, true);
  const std::string folder = folder_.str();
  LibJobHandle handle = 0;
  manager_->CreateJob(&handle, nullptr, nullptr);

  // The handle is unknown and the size is 0, and the answer is the size error, which shows that
  // the size is checked first. With a valid size, as two calls further down, the same handle gives
  // the general failure and no event.
  EXPECT_EQ(manager_->AddFile(987654, "http://h/a", folder.c_str(), "a", 0, 0), LIB_ERR_BAD_SIZE);
  EXPECT_EQ(manager_->AddFile(handle, "http://h/a", folder.c_str(), "a", -2, 0), LIB_ERR_BAD_SIZE);
  EXPECT_EQ(manager_->AddFile(987654, "http://h/a", folder.c_str(), "a", -1, 0), LIB_ERR_FAILED);
  EXPECT_TRUE(window_.events().empty());

  EXPECT_EQ(manager_->AddFile(handle, "http://h/a", "", "a", -1, 0), LIB_ERR_NO_FOLDER);
  EXPECT_EQ(manager_->AddFile(handle, "http://h/a", nullptr, "a", -1, 0), LIB_ERR_NO_FOLDER);
  // Both the empty and the null folder raise the path event, so two posts are expected.
  const std::vector<libtest::Posted> posted = window_.snapshot();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].event, static_cast<uintptr_t>(LIB_EVENT_DOWNLOAD_PATH_FAILED));
  EXPECT_EQ(posted[0].param, opaque());
  EXPECT_EQ(libtest::libraryLines().back(), "download path access failed");

  EXPECT_EQ(manager_->AddFile(handle, nullptr, folder.c_str(), "a", -1, 0), LIB_ERR_NO_URL);
  EXPECT_EQ(manager_->AddFile(handle, "http://h/a", folder.c_str(), "a", 1, 0), LIB_OK);
  // Names that differ only in case count as the same file in one folder, so "A" collides with "a"
  // added just before.
  EXPECT_EQ(manager_->AddFile(handle, "http://h/a", folder.c_str(), "A", 1, 0), LIB_ERR_FAILED);
}

TEST_F(ManagerTest, PathFailureIsLoggedOnlyWithAWindow) {
  start(false, true, /*withWindow=*/false);
  // Clears what registration may have logged, so that the empty log at the end speaks for the path
  // failure alone.
  servicelog::ResetLog();
  LibJobHandle handle = 0;
  manager_->CreateJob(&handle, nullptr, nullptr);
  EXPECT_EQ(manager_->AddFile(handle, "http://h/a", "", "a", -1, 0), LIB_ERR_NO_FOLDER);
  EXPECT_EQ(callbacks_.events(), std::vector<int>{LIB_EVENT_DOWNLOAD_PATH_FAILED});
  EXPECT_TRUE(libtest::libraryLines().empty());
}

TEST(FolderPreparation, CreatesEachMissingLevelFollowedByASeparator) {
  testsupport::TempDir dir;
  const std::string base = dir.str();
  const std::string file = dir.file("plain.txt");
  testsupport::writeAll(file, "x");
  // Two levels of 150 characters make the whole path long while each single name stays below the
  // usual limit of 255 bytes for a file name.
  const std::string deep = base + "/" + std::string(150, 'd') + "/" + std::string(150, 'e') + "/";

  // A level is created only when a separator follows it: for "/three/four" the folder three is
  // made, four is not, and the result is still true. Backslashes separate levels as slashes do,
  // and a plain file in the middle of the path makes the call fail.
  struct Case {
    std::string folder;
    bool ok;
    std::vector<std::string> exist;
    std::vector<std::string> absent;
  } cases[] = {
      {base, true, {base}, {}},
      {file, true, {file}, {}},  // any existing entry will do
      {base + "/one/two/", true, {base + "/one", base + "/one/two"}, {}},
      {base + "/three/four", true, {base + "/three"}, {base + "/three/four"}},
      {base + "\\five\\six\\", true, {base + "/five/six"}, {}},
      {deep, true, {deep}, {}},  // longer than 260 characters
      {file + "/sub/", false, {}, {file + "/sub"}},
      {"", false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(CJobManager::PrepareFolder(c.folder), c.ok);
    for (const std::string& p : c.exist) EXPECT_TRUE(fs::exists(p)) << p;
    for (const std::string& p : c.absent) EXPECT_FALSE(fs::exists(p)) << p;
  }
}

TEST_F(ManagerTest, JobsStartOnTheEngineRouteAndStopWhereTheyAreHeld) {
  start(true, true);
  LibJobHandle empty = 0;
  manager_->CreateJob(&empty, nullptr, nullptr);
  // A job without files cannot be started.
  EXPECT_EQ(manager_->StartJob(empty, 1), LIB_ERR_FAILED);

  LibJobHandle onEngine = jobWithFile("a");
  LibJobHandle onDirect = jobWithFile("b");
  EXPECT_EQ(manager_->StartJob(onEngine, 0), LIB_OK);
  EXPECT_EQ(job(onEngine)->StartFlag(), 0);
  EXPECT_EQ(factory_->engine->started, std::vector<CJob*>{job(onEngine)});
  EXPECT_EQ(manager_->StartJob(onEngine, 1), LIB_ERR_JOB_RUNNING);

  // Giving up a job moves it straight to the direct route, while the engine route keeps running
  // the other one. Each stop must then reach the route that holds the job, not simply the
  // preferred route.
  manager_->OnEngineJobGivenUp(job(onDirect));
  EXPECT_TRUE(factory_->direct->Holds(job(onDirect)));

  EXPECT_EQ(manager_->StopJob(onEngine), LIB_OK);
  EXPECT_EQ(factory_->engine->stopped, std::vector<CJob*>{job(onEngine)});
  EXPECT_EQ(manager_->StopJob(onDirect), LIB_OK);
  EXPECT_EQ(factory_->direct->stopped, std::vector<CJob*>{job(onDirect)});
  // No route holds the job any more, so a second stop fails.
  EXPECT_EQ(manager_->StopJob(onDirect), LIB_ERR_FAILED);
  EXPECT_EQ(manager_->StopJob(123456789), LIB_ERR_FAILED);
}

TEST_F(ManagerTest, WhenTheEngineRouteGivesUpRunningJobsMoveToTheDirectRouteInOrder) {
  start(true, true);
  bool engineGone = false;
  // The engine route is destroyed during the call below, so the test learns of it through this
  // flag and does not follow factory_->engine afterwards.
  factory_->engine->reportDestructionTo(&engineGone);
  LibJobHandle a = jobWithFile("a"), idle = jobWithFile("b"), c = jobWithFile("c");
  // c is started before a, yet the direct route receives a first: the move follows the order in
  // which jobs were created, not started. idle was never started and stays behind.
  manager_->StartJob(c, 1);
  manager_->StartJob(a, 1);

  manager_->OnEngineRouteUnavailable();
  EXPECT_TRUE(engineGone);
  EXPECT_EQ(manager_->EngineRoute(), nullptr);
  EXPECT_EQ(factory_->direct->started, (std::vector<CJob*>{job(a), job(c)}));

  EXPECT_EQ(manager_->StartJob(idle, 1), LIB_OK);
  EXPECT_TRUE(factory_->direct->Holds(job(idle)));
}

TEST_F(ManagerTest, TheEngineStringGoesToTheEngineRouteWhileItExists) {
  start(true, true);
  EXPECT_EQ(manager_->SetEngineString("/games/qdx"), LIB_OK);
  EXPECT_EQ(manager_->SetEngineString(nullptr), LIB_OK);
  // The null text shows up in the record as "(null)".
  EXPECT_EQ(factory_->engine->engineTexts, (std::vector<std::string>{"/games/qdx", "(null)"}));
  EXPECT_TRUE(factory_->direct->engineTexts.empty());
  manager_->OnEngineRouteUnavailable();
  // Without an engine route the call still answers LIB_OK, and the text is not passed on to the
  // direct route.
  EXPECT_EQ(manager_->SetEngineString("later"), LIB_OK);
  EXPECT_TRUE(factory_->direct->engineTexts.empty());
}

TEST_F(ManagerTest, AGivenUpJobThatWasDeletedMeanwhileIsNotRestarted) {
  start(true, true);
  LibJobHandle handle = jobWithFile();
  // This pointer dangles once the job is deleted, so the manager may only compare it with the jobs
  // it has and must not read through it.
  CJob* stale = job(handle);
  manager_->DeleteJob(handle);
  manager_->OnEngineJobGivenUp(stale);
  EXPECT_TRUE(factory_->direct->started.empty());
}

TEST_F(ManagerTest, DeleteStopsARunningJobAndLeavesItsHandleStale) {
  start(false, true);
  LibJobHandle running = jobWithFile("a");
  LibJobHandle stopped = jobWithFile("b");
  manager_->StartJob(running, 1);
  // Kept for comparing addresses only; the job is gone after the delete, and its route must have
  // been told to stop it before that.
  CJob* raw = job(running);

  EXPECT_EQ(manager_->DeleteJob(running), LIB_OK);
  EXPECT_EQ(factory_->direct->stopped, std::vector<CJob*>{raw});
  EXPECT_FALSE(factory_->direct->Holds(raw));
  EXPECT_EQ(manager_->DeleteJob(stopped), LIB_OK);
  EXPECT_EQ(manager_->JobCount(), 0u);

  JobProgressInfo progress{};
  int length = 0;
  JobNotice notice{};
  EXPECT_EQ(manager_->DeleteJob(running), LIB_ERR_FAILED);
  EXPECT_EQ(manager_->GetJobProgress(running, &progress), LIB_ERR_FAILED);
  EXPECT_EQ(manager_->GetNoticeLength(stopped, &length), LIB_ERR_FAILED);
  EXPECT_EQ(manager_->PopNotice(stopped, &notice), LIB_ERR_FAILED);
  EXPECT_EQ(manager_->SetJobEngineFlag(stopped), LIB_ERR_FAILED);

  // A new job never takes an old handle.
  LibJobHandle fresh = jobWithFile("c");
  EXPECT_NE(fresh, running);
  EXPECT_NE(fresh, stopped);
}

TEST_F(ManagerTest, ResumeAnswerGoesToTheCurrentRoute) {
  start(true, true);
  LibJobHandle handle = jobWithFile();
  // The job is known but not started, so the answer comes from the route; handle 0 further down
  // names no job and gives the general failure instead.
  EXPECT_EQ(manager_->AnswerResume(handle, 1, 1), LIB_ERR_NOT_IN_ROUTE);
  manager_->StartJob(handle, 1);
  EXPECT_EQ(manager_->AnswerResume(handle, 1, 0), LIB_OK);
  EXPECT_EQ(factory_->engine->resumed, std::vector<CJob*>{job(handle)});
  EXPECT_EQ(manager_->AnswerResume(0, 1, 0), LIB_ERR_FAILED);
}

TEST_F(ManagerTest, QueriesNeedAKnownJobAndARecord) {
  start(false, true);
  LibJobHandle handle = jobWithFile();
  EXPECT_EQ(manager_->SetJobEngineFlag(handle), LIB_OK);
  EXPECT_EQ(job(handle)->EngineFlag(), 1);

  JobProgressInfo progress{};
  FileDoneInfo done{};
  JobFinishInfo finish{};
  JobSizeInfo size{};
  int length = -1;
  JobNotice notice{-1, nullptr};
  // Asking a new job is not an error even though nothing has happened yet. The empty notice queue
  // answers with length 0 and replaces the -1 in notice.code with LIB_NOTICE_NONE.
  EXPECT_EQ(manager_->GetJobProgress(handle, &progress), LIB_OK);
  EXPECT_EQ(manager_->PopFileDone(handle, &done), LIB_OK);
  EXPECT_EQ(manager_->GetJobFinish(handle, &finish), LIB_OK);
  EXPECT_EQ(manager_->GetJobSizeInfo(handle, &size), LIB_OK);
  EXPECT_EQ(manager_->GetNoticeLength(handle, &length), LIB_OK);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(manager_->PopNotice(handle, &notice), LIB_OK);
  EXPECT_EQ(notice.code, LIB_NOTICE_NONE);

  // The job is known here, so each failure is due to the null record.
  EXPECT_EQ(manager_->GetJobProgress(handle, nullptr), LIB_ERR_FAILED);
  EXPECT_EQ(manager_->PopFileDone(handle, nullptr), LIB_ERR_FAILED);
  EXPECT_EQ(manager_->GetJobFinish(handle, nullptr), LIB_ERR_FAILED);
  EXPECT_EQ(manager_->GetJobSizeInfo(handle, nullptr), LIB_ERR_FAILED);
  EXPECT_EQ(manager_->GetNoticeLength(handle, nullptr), LIB_ERR_FAILED);
  EXPECT_EQ(manager_->PopNotice(handle, nullptr), LIB_ERR_FAILED);
  EXPECT_EQ(manager_->GetJobProgress(0, &progress), LIB_ERR_FAILED);
}

TEST_F(ManagerTest, NotificationsBecomeHostEvents) {
  start(true, true);
  servicelog::ResetLog();
  // Texts and numbers given to these notifications do not travel in the event: the parameter stays
  // 0 even for the size 100 and the state 42.
  manager_->OnEngineUpdateSize("http://cdn/a.7z", 100);
  manager_->OnEngineUpdateProgress("http://cdn/a.7z", 50);
  manager_->OnEngineUpdateFinished();
  manager_->OnEngineUpdateFailed();
  manager_->OnEngineStateChanged(42);
  manager_->OnDataDownloadFinished("abc", 3);
  manager_->OnDataDownloadFailed(kFailedUnreachable);
  manager_->OnDataDownloadTick();
  manager_->OnCheckFinished(1000);
  manager_->OnCheckFailed("http://h/x");
  manager_->OnCheckFailed();
  manager_->OnPathAccessFailed(IJobDownloadEventListener::kPathEngine);
  manager_->OnPathAccessFailed(IJobDownloadEventListener::kPathDownloadFolder);
  manager_->OnPathAccessFailed(3);  // no such kind

  const std::vector<int> expected = {
      LIB_EVENT_ENGINE_UPDATE_SIZE, LIB_EVENT_ENGINE_UPDATE_PROGRESS, LIB_EVENT_ENGINE_UPDATE_DONE,
      LIB_EVENT_ENGINE_UPDATE_FAILED, LIB_EVENT_ENGINE_STATE, LIB_EVENT_DATA_DONE,
      LIB_EVENT_DATA_FAILED, LIB_EVENT_DATA_TICK, LIB_EVENT_SIZE_CHECK_DONE,
      LIB_EVENT_SIZE_CHECK_FAILED, LIB_EVENT_SIZE_CHECK_FAILED, LIB_EVENT_ENGINE_PATH_FAILED,
      LIB_EVENT_DOWNLOAD_PATH_FAILED};
  EXPECT_EQ(window_.events(), expected);
  EXPECT_EQ(callbacks_.events(), expected);
  const std::vector<libtest::Posted> posted = window_.snapshot();
  // Of the 13 events, indexes 0 to 10 carry 0, and the last two are the path failures with the
  // manager's address. Adding 2 to i, instead of subtracting from the unsigned size, avoids a wrap
  // if fewer than two events arrived.
  for (size_t i = 0; i + 2 < posted.size(); ++i) EXPECT_EQ(posted[i].param, 0) << i;
  EXPECT_EQ(posted[posted.size() - 2].param, opaque());
  EXPECT_EQ(posted.back().param, opaque());
  EXPECT_EQ(libtest::libraryLines(),
            (std::vector<std::string>{"engine path access failed", "download path access failed"}));
}

TEST_F(ManagerTest, ElevationPermissionIsKeptFromRegistration) {
  start(false, false);
  EXPECT_EQ(CJobManager::ElevationPermission(), 1);
  // The value is static, so it is shared by all managers, and registering again replaces the 1
  // that start() passed.
  manager_->Register(nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(CJobManager::ElevationPermission(), 0);
}

}  // namespace
