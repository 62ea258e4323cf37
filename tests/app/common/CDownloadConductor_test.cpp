/*
 * Steers a CDownloadConductor by handing it library events directly, then compares two records:
 * the calls logged by the fake library and the lines written by the presenter. The fixture brings
 * the flow to a stage (made, size known, job running) and starts from a fresh fake and presenter
 * each time, so the cases of a table share only the folder on disk. Most tests run on one thread
 * and need no waiting. The last two add signed checksums, and the final one also a worker thread
 * whose events return through a host window.
 */
#include "app/common/CDownloadConductor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <span>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/common/PublishedChecksums.h"
#include "downloadlib/base/Sha256Digest.h"
#include "sys/Clock.h"
#include "sys/File.h"
#include "sys/HostWindow.h"
#include "tools/publish-engine/EnginePublisher.h"
#include "tests/app/FakeDownloadLibrary.h"
#include "tests/support/TempDir.h"

namespace {

using apptest::FakeDownloadLibrary;
using Calls = std::vector<std::string>;
using Said = std::vector<std::string>;

// The handle the fake gives to its first job. Make() renews the fake, so a job started after it is
// 7 again; a second job without a new Make() is 8.
constexpr LibJobHandle kJob = 7;
// Two files in CRLF lines. Where tests write both to disk whole they use 100 and 200 bytes, which
// add up to the default total of 300 in MakeReady.
const std::string kList = "http://h/ob/setup.exe\r\nhttp://h/ob/data.bin\r\n";

// There is no default label, so a compiler can warn when an enumerator is added without a name
// here. The "?" after the switch covers a value outside the enumeration.
const char* nameOf(DownloadFailure what) {
  switch (what) {
    case DownloadFailure::LibraryNotStarted: return "LibraryNotStarted";
    case DownloadFailure::ListNotRequested: return "ListNotRequested";
    case DownloadFailure::ListNotFetched: return "ListNotFetched";
    case DownloadFailure::ListUnreadable: return "ListUnreadable";
    case DownloadFailure::ListTooLarge: return "ListTooLarge";
    case DownloadFailure::ListLineTooLong: return "ListLineTooLong";
    case DownloadFailure::ListEmpty: return "ListEmpty";
    case DownloadFailure::SizeCheckUrlRefused: return "SizeCheckUrlRefused";
    case DownloadFailure::SizeCheckNotStarted: return "SizeCheckNotStarted";
    case DownloadFailure::SizeCheckFailed: return "SizeCheckFailed";
    case DownloadFailure::NotEnoughSpace: return "NotEnoughSpace";
    case DownloadFailure::JobNotStarted: return "JobNotStarted";
    case DownloadFailure::FileRefused: return "FileRefused";
    case DownloadFailure::LibraryCallFailed: return "LibraryCallFailed";
  }
  return "?";
}

const char* nameOf(DownloadVerdict verdict) {
  switch (verdict) {
    case DownloadVerdict::Complete: return "Complete";
    case DownloadVerdict::EndedWithCode: return "EndedWithCode";
    case DownloadVerdict::FilesMissing: return "FilesMissing";
    case DownloadVerdict::SizeDiffers: return "SizeDiffers";
    case DownloadVerdict::NotAsPublished: return "NotAsPublished";
  }
  return "?";
}

// Writes down what the conductor tells it, one short line each, and whether the
// job was still running at that moment.
class RecordingPresenter : public IDownloadPresenter {
 public:
  void OnDownloadFailure(const DownloadFailureReport& f) override {
    std::string line = std::string(nameOf(f.what));
    if (*f.call) line += std::string(" ") + f.call + "=" + std::to_string(f.result);
    if (!f.line.empty()) line += " " + f.line;
    if (f.bytes) line += " bytes=" + std::to_string(f.bytes);
    said.push_back(line);
    // Asks the conductor at the moment of telling, which shows whether the job was removed before
    // or after the presenter heard. Only failures, ends and notices add an entry, so size,
    // progress and file lines do not disturb the comparison.
    jobWhenTold.push_back(conductor && conductor->HasJob());
  }
  void OnSizeKnown(int64_t total) override { said.push_back("size " + std::to_string(total)); }
  void OnJobSizeInfo(const JobSizeInfo& info) override { said.push_back("sizeinfo " + std::to_string(info.fileCount)); }
  void OnJobProgress(const JobProgressInfo& info) override {
    said.push_back("progress " + std::to_string(info.percent));
    progress.push_back(info);
  }
  void OnFileDone(const std::string& path) override { said.push_back("file " + path); }
  void OnJobFinished(const DownloadOutcome& outcome) override {
    said.push_back(std::string("finished ") + nameOf(outcome.verdict));
    last = outcome;
    jobWhenTold.push_back(conductor && conductor->HasJob());
  }
  void OnJobNotice(const DownloadNotice& notice) override {
    // An empty text still leaves its two surrounding spaces, and the expected lines are built the
    // same way.
    said.push_back("notice " + std::to_string(notice.code) + " " + notice.text + " " +
                   std::to_string(notice.remainingBytes) + (notice.largerThanAnnounced ? " larger" : ""));
    jobWhenTold.push_back(conductor && conductor->HasJob());
  }
  void OnFilesChecking(int64_t done, int64_t total) override {
    said.push_back("checking " + std::to_string(done) + "/" + std::to_string(total));
  }
  void AskResume(bool* resume, bool* applyToAll) override {
    said.push_back("ask");
    *resume = resumeAnswer;
    *applyToAll = applyToAllAnswer;
  }

  void OnEngineStatus(const EngineStatus& status) override {
    // Indexed by the step's numeric value, so the order must follow that of EngineStep.
    static const char* const kSteps[] = {"Updating", "Starting", "TookJob", "GaveBack", "Unavailable"};
    std::string line = std::string("engine ") + kSteps[static_cast<int>(status.step)];
    if (status.step == EngineStep::Updating) {
      line += " " + std::to_string(status.updateDone) + "/" + std::to_string(status.updateSize);
    }
    // The reason is written as a number, so the expected lines depend on the enumeration's values.
    if (status.reason != EngineUnavailableReason::None) line += " reason " + std::to_string(static_cast<int>(status.reason));
    said.push_back(line);
  }

  // Not owned. It is null in a new presenter, and jobWhenTold then records false.
  const CDownloadConductor* conductor = nullptr;
  Said said;
  std::vector<JobProgressInfo> progress;
  std::vector<bool> jobWhenTold;
  DownloadOutcome last;
  bool resumeAnswer = true;
  bool applyToAllAnswer = false;
};

class ConductorTest : public ::testing::Test {
 protected:
  // The conductor works on these very objects, so a test can change lib's records later and the
  // conductor sees them. They are given fresh values in place, which also clears the presenter's
  // pointer, so that pointer is set last.
  void Make(DownloadFailureRule rule = DownloadFailureRule::EndAtFirst) {
    lib = FakeDownloadLibrary();
    presenter = RecordingPresenter();
    conductor = std::make_unique<CDownloadConductor>(lib, presenter, rule);
    presenter.conductor = conductor.get();
  }
  // Begun, with the list read and its size known.
  void MakeReady(const std::string& list = kList, int64_t total = 300) {
    Make();
    ASSERT_TRUE(conductor->Begin(nullptr, "http://h/list.txt"));
    lib.listData = list;
    // The list must be in the fake before this event, as the conductor fetches it while handling
    // the event. The same holds for checkedTotal and the next one.
    conductor->OnLibraryEvent(LIB_EVENT_DATA_DONE, 0);
    lib.checkedTotal = total;
    conductor->OnLibraryEvent(LIB_EVENT_SIZE_CHECK_DONE, 0);
    // Drops the "size" line of the preparation, so a test sees just what its own steps bring
    // about.
    presenter.said.clear();
  }
  void MakeRunning() {
    MakeReady();
    ASSERT_TRUE(conductor->StartJob(folder.str() + "/", 1));
    ASSERT_EQ(conductor->Job(), kJob);
  }
  // The closing slash matters: tests append file names straight to this text and compare the
  // resulting paths with the logged ones.
  std::string Folder() const { return folder.str() + "/"; }

  FakeDownloadLibrary lib;
  RecordingPresenter presenter;
  std::unique_ptr<CDownloadConductor> conductor;
  // One folder for the whole test. Make() does not empty it, so files of an earlier case are still
  // there in the next.
  testsupport::TempDir folder;
};

TEST_F(ConductorTest, RunsTheListTheSizeCheckAndOneJobToACompleteFolder) {
  Make();
  ASSERT_TRUE(conductor->Begin(nullptr, "http://h/list.txt"));
  lib.listData = kList;
  conductor->OnLibraryEvent(LIB_EVENT_DATA_DONE, 0);
  lib.checkedTotal = 300;
  conductor->OnLibraryEvent(LIB_EVENT_SIZE_CHECK_DONE, 0);
  ASSERT_TRUE(conductor->CheckFreeSpace(Folder()));
  ASSERT_TRUE(conductor->StartJob(Folder(), 0));
  // The whole sequence is compared, so a call that is added, dropped or moved fails here. The job
  // is created with a null code and the folder as its key, and each listed address appears twice:
  // once for the size check and once as a file.
  EXPECT_EQ(lib.Actions(),
            (Calls{"LibInitialize(null, null)", "LibDownloadData(http://h/list.txt)", "LibGetDataSize",
                   "LibGetData(" + std::to_string(kList.size()) + ")", "LibAddSizeCheckUrl(http://h/ob/setup.exe)",
                   "LibAddSizeCheckUrl(http://h/ob/data.bin)", "LibStartSizeCheck", "LibGetCheckedTotalSize",
                   "LibSetEngineString(" + Folder() + ")", "LibCreateJob(null, " + Folder() + ")",
                   "LibSetJobEngineFlag(7)", "LibAddFile(7, http://h/ob/setup.exe, " + Folder() + ", null, -1, 1)",
                   "LibAddFile(7, http://h/ob/data.bin, " + Folder() + ", null, -1, 1)", "LibStartJob(7, 0)"}));

  lib.progress.percent = 40;
  conductor->OnLibraryEvent(LIB_EVENT_JOB_PROGRESS, kJob);
  // The end of the job is judged by what is on disk, so the files must exist with 100 + 200 = 300
  // bytes, the announced total, before the finish event.
  testsupport::writeAll(Folder() + "setup.exe", std::string(100, 's'));
  testsupport::writeAll(Folder() + "data.bin", std::string(200, 'd'));
  lib.QueueFileDone("http://h/ob/setup.exe," + Folder() + "setup.exe");
  conductor->OnLibraryEvent(LIB_EVENT_FILE_DONE, kJob);
  lib.QueueFileDone("http://h/ob/data.bin," + Folder() + "data.bin");
  conductor->OnLibraryEvent(LIB_EVENT_FILE_DONE, kJob);
  EXPECT_EQ(conductor->FilesDone(), 2u);
  lib.finish = JobFinishInfo{2, 2, 0};
  // Marks the place in the log, so that the next comparison covers the finish event alone.
  const size_t before = lib.calls.size();
  conductor->OnLibraryEvent(LIB_EVENT_JOB_FINISHED, kJob);
  // The finish and transfer records are read before the job is deleted; afterwards the fake
  // refuses queries for its handle.
  EXPECT_EQ(lib.ActionsSince(before), (Calls{"LibGetJobFinish(7)", "LibGetJobTransfer(7)", "LibStopJob(7)", "LibDeleteJob(7)"}));

  EXPECT_EQ(presenter.said, (Said{"size 300", "progress 40", "file " + Folder() + "setup.exe",
                                  "file " + Folder() + "data.bin", "finished Complete"}));
  EXPECT_EQ(presenter.jobWhenTold, std::vector<bool>{false}) << "the job is gone when its end is told";
  EXPECT_TRUE(conductor->Finished());
  EXPECT_FALSE(conductor->HasJob());
  EXPECT_EQ(presenter.last.bytesOnDisk, 300);
  EXPECT_EQ(conductor->DonePaths().size(), 2u) << "the files stay counted after the end";
  EXPECT_EQ(conductor->InstallerPath(), Folder() + "setup.exe");
  EXPECT_FALSE(conductor->StartJob(Folder(), 0)) << "no job after the end";

  conductor->Finish();
  EXPECT_EQ(lib.calls.back(), "LibFinalize");
}

// Each case runs Begin, the list event and, if a size check started, its end. The last three flags
// tell how far the flow got: the list asked for, its bytes copied, the check started.
TEST_F(ConductorTest, ListFailuresEndTheStepAtTheFirstOrAreEachReported) {
  // Nine characters of address and 1020 letters make a line of 1029 characters.
  const std::string tooLong = "http://h/" + std::string(1020, 'a') + "\n";
  struct Case {
    const char* what;
    DownloadFailureRule rule;
    int initialize;
    std::string list;
    std::optional<int64_t> dataSize;
    int getData;
    int addSizeCheck;
    Said said;
    bool listAsked;
    bool dataCopied;
    bool checkStarted;
  };
  const auto first = DownloadFailureRule::EndAtFirst;
  const auto each = DownloadFailureRule::ReportEach;
  // The 5 is made 64 bits wide before the shift, since 5 GiB does not fit in a 32-bit int.
  const int64_t huge = int64_t{5} << 30;
  const Case cases[] = {
      {"a library that does not start ends the flow", first, LIB_ERR_FAILED, kList, {}, LIB_OK, LIB_OK,
       {"LibraryNotStarted LibInitialize=517"}, false, false, false},
      {"or the list is still asked for", each, LIB_ERR_ALREADY_INITIALIZED, kList, {}, LIB_OK, LIB_OK,
       {"LibraryNotStarted LibInitialize=518", "size 0"}, true, true, true},
      {"a list of no bytes names no file", first, LIB_OK, "", {}, LIB_OK, LIB_OK, {"ListEmpty"}, true, false, false},
      {"a list of blank lines names no file", first, LIB_OK, "\r\n \n", {}, LIB_OK, LIB_OK, {"ListEmpty"}, true,
       true, false},
      {"and the check still starts, to fail", each, LIB_OK, "\r\n \n", {}, LIB_OK, LIB_OK,
       {"ListEmpty", "SizeCheckNotStarted LibStartSizeCheck=517"}, true, true, true},
      {"a list whose bytes cannot be copied", first, LIB_OK, kList, {}, LIB_ERR_FAILED, LIB_OK,
       {"ListUnreadable LibGetData=517"}, true, true, false},
      {"a list over the bound is refused before any buffer", first, LIB_OK, kList, huge, LIB_OK, LIB_OK,
       {"ListTooLarge bytes=" + std::to_string(huge)}, true, false, false},
      {"a list just over the bound", first, LIB_OK, kList, int64_t(kMaxDownloadListBytes) + 1, LIB_OK, LIB_OK,
       {"ListTooLarge bytes=" + std::to_string(kMaxDownloadListBytes + 1)}, true, false, false},
      {"a line too long for an address", each, LIB_OK, "http://h/a\n" + tooLong, {}, LIB_OK, LIB_OK,
       {"ListLineTooLong"}, true, true, false},
      {"the first refused address ends the step", first, LIB_OK, kList, {}, LIB_OK, LIB_ERR_FAILED,
       {"SizeCheckUrlRefused LibAddSizeCheckUrl=517 http://h/ob/setup.exe"}, true, true, false},
      {"or every refused address is told", each, LIB_OK, kList, {}, LIB_OK, LIB_ERR_FAILED,
       {"SizeCheckUrlRefused LibAddSizeCheckUrl=517 http://h/ob/setup.exe",
        "SizeCheckUrlRefused LibAddSizeCheckUrl=517 http://h/ob/data.bin", "size 0"},
       true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Make(c.rule);
    lib.initializeResult = c.initialize;
    lib.listData = c.list;
    lib.dataSize = c.dataSize;
    lib.getDataResult = c.getData;
    lib.addSizeCheckUrlResult = c.addSizeCheck;
    lib.startSizeCheckResult.reset();
    // Begin answers false when a failed start ends the flow, and then there is no list event to
    // hand over.
    if (conductor->Begin(nullptr, "http://h/list.txt")) {
      conductor->OnLibraryEvent(LIB_EVENT_DATA_DONE, 0);
      // A check that started succeeds in the fake: its end is told.
      if (lib.WasCalled("LibStartSizeCheck") &&
          (presenter.said.empty() || presenter.said.back().rfind("SizeCheckNotStarted", 0) != 0)) {
        // Left out when the last line told says the check did not start, because no end of a check
        // would follow then.
        conductor->OnLibraryEvent(LIB_EVENT_SIZE_CHECK_DONE, 0);
      }
    }
    EXPECT_EQ(presenter.said, c.said);
    EXPECT_EQ(lib.WasCalled("LibDownloadData(http://h/list.txt)"), c.listAsked);
    bool copied = false;
    // The size is part of the logged line, so only the start is compared. The bracket keeps
    // LibGetDataSize from matching.
    for (const std::string& call : lib.calls) copied = copied || call.rfind("LibGetData(", 0) == 0;
    EXPECT_EQ(copied, c.dataCopied);
    EXPECT_EQ(lib.WasCalled("LibStartSizeCheck"), c.checkStarted);
  }
}

TEST_F(ConductorTest, FailedFetchesAndChecksAreTold) {
  struct Case {
    const char* what;
    int event;
    const char* refused;
    const char* said;
  };
  const Case cases[] = {
      {"the list cannot be fetched", LIB_EVENT_DATA_FAILED, "", "ListNotFetched"},
      {"a listed file has no size", LIB_EVENT_SIZE_CHECK_FAILED, "", "SizeCheckFailed"},
      {"the checked total cannot be read", LIB_EVENT_SIZE_CHECK_DONE, "LibGetCheckedTotalSize",
       "SizeCheckFailed LibGetCheckedTotalSize=517"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Make();
    if (*c.refused) lib.refuse.insert(c.refused);
    // Handed over without a Begin, so the line told comes from this event and not from an earlier
    // step.
    conductor->OnLibraryEvent(c.event, 0);
    EXPECT_EQ(presenter.said, Said{c.said});
  }

  Make();
  // This failure arises inside Begin itself, before any event, and so stands outside the table.
  lib.downloadDataResult = LIB_ERR_FAILED;
  EXPECT_FALSE(conductor->Begin(nullptr, "http://h/list.txt"));
  EXPECT_EQ(presenter.said, Said{"ListNotRequested LibDownloadData=517"});
}

TEST_F(ConductorTest, ARefusedCallWhileMakingTheJobLeavesNoJob) {
  struct Case {
    const char* refused;
    Said said;
    // False for the two calls that fail before a handle exists. Once LibCreateJob has succeeded, a
    // later refusal must be followed by a deletion, or the library would keep a job that the
    // conductor no longer knows.
    bool jobDeleted;
  };
  const Case cases[] = {
      {"LibSetEngineString", {"JobNotStarted LibSetEngineString=517"}, false},
      {"LibCreateJob", {"JobNotStarted LibCreateJob=517"}, false},
      {"LibSetJobEngineFlag", {"JobNotStarted LibSetJobEngineFlag=517"}, true},
      {"LibAddFile", {"FileRefused LibAddFile=517 http://h/ob/setup.exe"}, true},
      {"LibStartJob", {"JobNotStarted LibStartJob=517"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    MakeReady();
    lib.refuse.insert(c.refused);
    EXPECT_FALSE(conductor->StartJob(Folder(), 1));
    EXPECT_EQ(presenter.said, c.said);
    // One entry, false: the failure is told once, and after the job is gone.
    EXPECT_EQ(presenter.jobWhenTold, std::vector<bool>{false});
    EXPECT_FALSE(conductor->HasJob());
    EXPECT_EQ(lib.WasCalled("LibDeleteJob(7)"), c.jobDeleted);

    // Once the library answers again, the same list starts.
    lib.refuse.clear();
    // A failed start leaves the list and its size in place, so no second Begin is needed. Where a
    // job had been created and deleted, this one gets handle 8.
    EXPECT_TRUE(conductor->StartJob(Folder(), 1));
  }
}

TEST_F(ConductorTest, ARefusedQueryOfTheRunningJobGivesTheJobUp) {
  struct Case {
    int event;
    int notice;
    const char* refused;
  };
  // The remaining size is asked for only on a full disk, so that refusal needs the
  // LIB_NOTICE_DISK_FULL notice, while the other two notice calls are reached with a network
  // notice.
  const Case cases[] = {
      {LIB_EVENT_JOB_SIZE_INFO, 0, "LibGetJobSizeInfo"},
      {LIB_EVENT_JOB_PROGRESS, 0, "LibGetJobProgress"},
      {LIB_EVENT_FILE_DONE, 0, "LibPopFileDone"},
      {LIB_EVENT_JOB_FINISHED, 0, "LibGetJobFinish"},
      {LIB_EVENT_JOB_NOTICE, LIB_NOTICE_NETWORK_DOWN, "LibGetNoticeLength"},
      {LIB_EVENT_JOB_NOTICE, LIB_NOTICE_NETWORK_DOWN, "LibPopNotice"},
      {LIB_EVENT_JOB_NOTICE, LIB_NOTICE_DISK_FULL, "LibGetRemainingSize"},
      {LIB_EVENT_ASK_RESUME, 0, "LibAnswerResume"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    MakeRunning();
    presenter.said.clear();
    lib.refuse.insert(c.refused);
    if (c.notice) lib.notices.push_back({c.notice, ""});
    // Records are supplied for events that do not use them as well, so the failure can come only
    // from the refused call and not from an empty queue.
    lib.QueueFileDone("u,/x/a.bin");
    lib.finish = JobFinishInfo{2, 2, 0};
    conductor->OnLibraryEvent(c.event, kJob);
    const std::string failure = std::string("LibraryCallFailed ") + c.refused + "=517";
    // The question is put to the presenter first, because LibAnswerResume carries its answer; the
    // refusal can only come after "ask".
    if (c.event == LIB_EVENT_ASK_RESUME) {
      EXPECT_EQ(presenter.said, (Said{"ask", failure}));
    } else {
      EXPECT_EQ(presenter.said, Said{failure}) << "nothing of the event is shown";
    }
    EXPECT_EQ(presenter.jobWhenTold, std::vector<bool>{false});
    EXPECT_TRUE(lib.WasCalled("LibDeleteJob(7)"));
    // Giving the job up is not an end of the flow: no verdict is told and Finished() stays false.
    EXPECT_FALSE(conductor->Finished());
  }
}

TEST_F(ConductorTest, TheJobsEndIsJudgedByTheFilesInTheFolder) {
  struct Case {
    const char* what;
    JobFinishInfo finish;
    std::vector<std::pair<const char*, size_t>> files;  // name, size on disk (0: absent)
    const char* verdict;
  };
  // The announced total is 300. A code of 517 wins although both files are whole. One file of 300
  // bytes has the right total, but two were listed, so it is FilesMissing; 100 + 150 = 250 bytes
  // in two files is SizeDiffers.
  const Case cases[] = {
      {"every file, every byte", {2, 2, 0}, {{"setup.exe", 100}, {"data.bin", 200}}, "Complete"},
      {"the library's own code", {2, 2, 517}, {{"setup.exe", 100}, {"data.bin", 200}}, "EndedWithCode"},
      {"a file reported but absent", {2, 2, 0}, {{"setup.exe", 100}, {"data.bin", 0}}, "FilesMissing"},
      {"a file not reported", {2, 1, 0}, {{"setup.exe", 300}}, "FilesMissing"},
      {"a file shorter than announced", {2, 2, 0}, {{"setup.exe", 100}, {"data.bin", 150}}, "SizeDiffers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case, so a file meant to be absent is not left over from the case
    // before. The judgement follows the reported paths, which lie outside the job's own folder
    // here.
    testsupport::TempDir out;
    MakeRunning();
    presenter.said.clear();
    for (const auto& [name, size] : c.files) {
      const std::string path = out.file(name);
      // A size of 0 writes nothing, yet the file is still reported as done below.
      if (size) testsupport::writeAll(path, std::string(size, 'x'));
      lib.QueueFileDone(std::string("u,") + path);
      conductor->OnLibraryEvent(LIB_EVENT_FILE_DONE, kJob);
    }
    lib.finish = c.finish;
    conductor->OnLibraryEvent(LIB_EVENT_JOB_FINISHED, kJob);
    EXPECT_EQ(presenter.said.back(), std::string("finished ") + c.verdict);
    EXPECT_TRUE(conductor->Finished());
  }
}

TEST_F(ConductorTest, EventsOfNoOrAnotherJobAreIgnored) {
  MakeRunning();
  presenter.said.clear();
  // A notice and a finish record are waiting, so a conductor that did take one of these events
  // would show it in its calls or lines.
  lib.notices.push_back({LIB_NOTICE_DISK_FULL, ""});
  lib.finish = JobFinishInfo{2, 2, 0};
  const size_t before = lib.calls.size();
  for (int event : {LIB_EVENT_JOB_SIZE_INFO, LIB_EVENT_JOB_PROGRESS, LIB_EVENT_FILE_DONE, LIB_EVENT_JOB_FINISHED,
                    LIB_EVENT_JOB_NOTICE, LIB_EVENT_ASK_RESUME}) {
    conductor->OnLibraryEvent(event, 0);
    // Handle 8 stands for another job, and the 0 above for none.
    conductor->OnLibraryEvent(event, kJob + 1);
  }
  // Not even a query is made: the handle is compared before the library is asked.
  EXPECT_EQ(lib.ActionsSince(before), Calls{});
  EXPECT_TRUE(presenter.said.empty());
  EXPECT_TRUE(conductor->HasJob());
}

TEST_F(ConductorTest, ADiskFullNoticeStopsTheJobTheOthersLeaveItRunning) {
  struct Case {
    int code;
    std::string text;
    bool stops;
    int64_t remaining = 1500;  // what the library answers
    std::string told = "0";    // the remaining bytes (and flag) told
  };
  // The fake would answer 1500 remaining bytes in the last two cases too, but "0" is told, since
  // the size is read only on a full disk. An answer of -1997152 becomes 0 with the "larger" mark.
  const Case cases[] = {
      {LIB_NOTICE_DISK_FULL, "http://h/ob/data.bin", true, 1500, "1500"},
      // More on disk than announced: never a negative size.
      {LIB_NOTICE_DISK_FULL, "http://h/ob/data.bin", true, -1997152, "0 larger"},
      {LIB_NOTICE_NETWORK_DOWN, "", false},
      {LIB_NOTICE_JOB_FAILED, "http://h/ob/data.bin: HTTP 404", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    MakeRunning();
    presenter.said.clear();
    lib.remaining = c.remaining;
    lib.notices.push_back({c.code, c.text});
    conductor->OnLibraryEvent(LIB_EVENT_JOB_NOTICE, kJob);
    EXPECT_EQ(presenter.said, Said{"notice " + std::to_string(c.code) + " " + c.text + " " + c.told});
    // On a full disk the job is already gone when the notice is told; with the other codes it is
    // still there.
    EXPECT_EQ(presenter.jobWhenTold, std::vector<bool>{!c.stops});
    EXPECT_EQ(lib.WasCalled("LibGetRemainingSize(7)"), c.stops);
  }
}

TEST_F(ConductorTest, TheResumeAnswerGoesToTheLibrary) {
  MakeRunning();
  // The two answers differ, so swapping them on the way to the library would show as (7, 1, 0).
  presenter.resumeAnswer = false;
  presenter.applyToAllAnswer = true;
  conductor->OnLibraryEvent(LIB_EVENT_ASK_RESUME, kJob);
  EXPECT_TRUE(lib.WasCalled("LibAnswerResume(7, 0, 1)"));
  EXPECT_TRUE(conductor->HasJob());
}

TEST_F(ConductorTest, AStopThatFindsNoRouteIsNoFailureAFailedDeleteIs) {
  MakeRunning();
  presenter.said.clear();
  // A refused stop is passed over in silence and the deletion goes ahead.
  lib.refuse.insert("LibStopJob");
  conductor->StopJob();
  EXPECT_TRUE(presenter.said.empty());
  EXPECT_FALSE(conductor->HasJob());

  ASSERT_TRUE(conductor->StartJob(Folder(), 1));
  // LibStopJob is still refused here, so the single line told comes from the deletion. The
  // conductor lets go of the job even so.
  lib.refuse.insert("LibDeleteJob");
  conductor->StopJob();
  EXPECT_EQ(presenter.said, Said{"LibraryCallFailed LibDeleteJob=517"});
  EXPECT_FALSE(conductor->HasJob());
}

TEST_F(ConductorTest, FinishStopsTheJobAndTellsAFailedEndOnlyOfALibraryThatRan) {
  MakeRunning();
  presenter.said.clear();
  lib.refuse.insert("LibFinalize");
  const size_t before = lib.calls.size();
  conductor->Finish();
  // The order matters: the job is stopped and deleted while the library is still up, and
  // LibFinalize comes last.
  EXPECT_EQ(lib.ActionsSince(before), (Calls{"LibStopJob(7)", "LibDeleteJob(7)", "LibFinalize"}));
  EXPECT_EQ(presenter.said, Said{"LibraryCallFailed LibFinalize=517"});

  // ReportEach lets Begin carry on after the failed start. Its own failure lines are cleared
  // before Finish, which must then add none although LibFinalize is refused.
  Make(DownloadFailureRule::ReportEach);
  lib.initializeResult = LIB_ERR_FAILED;
  lib.refuse.insert("LibFinalize");
  conductor->Begin(nullptr, "http://h/list.txt");
  presenter.said.clear();
  conductor->Finish();
  EXPECT_EQ(lib.calls.back(), "LibFinalize") << "a library that did not start is finalised all the same";
  EXPECT_TRUE(presenter.said.empty());
}

TEST_F(ConductorTest, FreeSpaceCountsTheFilesAnEarlierRunLeft) {
  // A total of 0 bytes fits on any disk.
  MakeReady(kList, 0);
  EXPECT_TRUE(conductor->CheckFreeSpace(Folder()));
  EXPECT_TRUE(presenter.said.empty());

  // A sparse file of an earlier run: its size counts as free, though it holds no
  // blocks. The margin is far beyond what other writers on the disk change
  // between the two reads.
  constexpr int64_t kEarlier = int64_t{1} << 40;
  // resize_file needs an existing file, so an empty one is made first. It has the name of a listed
  // file, which is what makes its size count.
  testsupport::writeAll(Folder() + "data.bin", "");
  std::filesystem::resize_file(Folder() + "data.bin", kEarlier);
  const int64_t free = sys::freeBytes(Folder());
  ASSERT_GE(free, 0);
  // With 1 TiB already there, free + 1 TiB can be used. Free + 0.5 TiB is more than the disk has
  // but fits; free + 2 TiB further down does not.
  MakeReady(kList, free + kEarlier / 2);
  EXPECT_TRUE(conductor->CheckFreeSpace(Folder()));
  EXPECT_TRUE(presenter.said.empty());

  MakeReady(kList, free + kEarlier * 2);
  EXPECT_FALSE(conductor->CheckFreeSpace(Folder()));
  ASSERT_EQ(presenter.said.size(), 1u);
  // The bytes told are the whole total needed, not the part that is lacking.
  EXPECT_EQ(presenter.said[0], "NotEnoughSpace bytes=" + std::to_string(free + kEarlier * 2));
}

// The engine route's events reach the presenter as steps with their numbers; a
// job the engine gives back is no notice, and once the engine is gone its later
// events are old news.
TEST_F(ConductorTest, EngineEventsBecomeStepsWithTheirNumbersAndReasons) {
  MakeRunning();
  lib.engineUpdateSize = 3000;
  conductor->OnLibraryEvent(LIB_EVENT_ENGINE_UPDATE_SIZE, 0);
  lib.engineUpdateDone = 1000;
  conductor->OnLibraryEvent(LIB_EVENT_ENGINE_UPDATE_PROGRESS, 0);
  lib.sizeInfo = JobSizeInfo{2, 300};
  conductor->OnLibraryEvent(LIB_EVENT_JOB_SIZE_INFO, kJob);  // not the engine's yet
  conductor->OnLibraryEvent(LIB_EVENT_ENGINE_UPDATE_DONE, 0);
  // Set again because the fake hands a size record out once.
  lib.sizeInfo = JobSizeInfo{2, 300};
  conductor->OnLibraryEvent(LIB_EVENT_JOB_SIZE_INFO, kJob);
  lib.notices.push_back({LIB_NOTICE_ENGINE_GAVE_UP, ""});
  conductor->OnLibraryEvent(LIB_EVENT_JOB_NOTICE, kJob);
  lib.sizeInfo = JobSizeInfo{2, 300};
  conductor->OnLibraryEvent(LIB_EVENT_JOB_SIZE_INFO, kJob);  // the direct route's
  // "TookJob" follows a size record only between the end of the update and the giving up: the
  // first and the last of the three records bring no step of their own.
  EXPECT_EQ(presenter.said, (Said{"engine Updating 0/3000", "engine Updating 1000/3000", "sizeinfo 2",
                                  "engine Starting", "sizeinfo 2", "engine TookJob", "engine GaveBack",
                                  "sizeinfo 2"}));
  EXPECT_TRUE(conductor->HasJob()) << "a job given back runs on";

  const struct {
    int event;
    const char* said;
  } unavailable[] = {{LIB_EVENT_ENGINE_UPDATE_FAILED, "engine Unavailable reason 1"},
                     {LIB_EVENT_ENGINE_PATH_FAILED, "engine Unavailable reason 2"}};
  for (const auto& c : unavailable) {
    MakeRunning();
    conductor->OnLibraryEvent(c.event, 0);
    // An update that ends after the engine was found unavailable adds no "Starting", and the size
    // record after it no "TookJob".
    conductor->OnLibraryEvent(LIB_EVENT_ENGINE_UPDATE_DONE, 0);
    lib.sizeInfo = JobSizeInfo{2, 300};
    conductor->OnLibraryEvent(LIB_EVENT_JOB_SIZE_INFO, kJob);
    EXPECT_EQ(presenter.said, (Said{c.said, "sizeinfo 2"}));
  }
}

// The presenter gets the rate of the bytes that arrived, not the route's smoothed
// speed, and no time left until it means something.
TEST_F(ConductorTest, ProgressCarriesTheArrivalRateAndAnUnknownTimeLeftAtFirst) {
  sys::ManualClock clock;
  // Installed before the job starts, so all its times are read from this clock.
  sys::setClockForTesting(&clock);
  MakeRunning();
  lib.progress.total = 96 << 20;
  for (int second = 1; second <= 3; ++second) {
    // The events come at 0, 1 and 2 seconds with 17, 34 and 51 MiB done. The second is the first
    // to have a difference to measure: 17 MiB in one second.
    lib.progress.done = int64_t{17 << 20} * second;
    // These two are what the presenter would see if the record were passed on unchanged.
    lib.progress.speed = 3 << 20;  // the engine's slow ramp
    lib.progress.remaining = 252;
    conductor->OnLibraryEvent(LIB_EVENT_JOB_PROGRESS, kJob);
    clock.advanceMs(1000);
  }
  // Taken out before the ASSERT below, which can leave the test early while the global setting
  // still points at this local clock.
  sys::setClockForTesting(nullptr);
  ASSERT_EQ(presenter.progress.size(), 3u);
  EXPECT_EQ(presenter.progress[0].speed, 3 << 20) << "the route's own until a sample exists";
  // A negative time left means that it is not known yet.
  EXPECT_LT(presenter.progress[0].remaining, 0);
  EXPECT_EQ(presenter.progress[1].speed, 17 << 20);
  EXPECT_LT(presenter.progress[1].remaining, 0) << "not yet two seconds";
  EXPECT_EQ(presenter.progress[2].speed, 17 << 20);
  // 96 - 51 = 45 MiB are left, and 45 / 17 = 2.6 seconds is told as 3.
  EXPECT_EQ(presenter.progress[2].remaining, 3) << "45 MiB at 17 MiB/s";
}

}  // namespace

namespace {

// SHA-256 hex of a text, as sha256sum writes it.
std::string sha256Of(const std::string& bytes) {
  // The digest is taken from a file, so the text is written to one first.
  testsupport::TempDir dir;
  testsupport::writeAll(dir.file("f"), bytes);
  return Sha256Digest::OfFile(dir.file("f"));
}

// The host window of a front end: keeps what is posted to it, and on which
// thread, until the test hands it to the conductor.
class PostedEvents : public sys::HostWindow {
 public:
  void post(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    std::lock_guard lock(mutex_);
    // Runs on the posting thread, which is why its id has to be taken here and not at delivery.
    if (message == LIB_EVENT_MESSAGE) events_.push_back({static_cast<int>(wParam), lParam, std::this_thread::get_id()});
    posted_.notify_all();
  }
  // Waits for the code (generously), then hands every event posted so far to
  // the conductor in order; false when it never came.
  bool DeliverUntil(int code, CDownloadConductor& conductor, std::set<std::thread::id>* posters) {
    std::vector<Event> events;
    {
      std::unique_lock lock(mutex_);
      const bool came = posted_.wait_for(lock, std::chrono::seconds(30), [&] {
        // Looks through the whole list, so a code that arrived before the wait began is found at
        // once.
        return std::any_of(events_.begin(), events_.end(), [&](const Event& e) { return e.code == code; });
      });
      if (!came) return false;
      // The events are moved out under the lock and handed over after it is released. The
      // conductor may post again while handling one, and post() takes the same mutex, which cannot
      // be locked twice by one thread.
      events.swap(events_);
    }
    for (const Event& e : events) {
      posters->insert(e.thread);
      conductor.OnLibraryEvent(e.code, e.param);
    }
    return true;
  }
  // Counts the events that were posted but not yet delivered.
  size_t Count() {
    std::lock_guard lock(mutex_);
    return events_.size();
  }

 private:
  struct Event {
    int code;
    intptr_t param;
    std::thread::id thread;
  };
  std::mutex mutex_;
  std::condition_variable posted_;
  std::vector<Event> events_;
};

std::string signatureOf(const std::string& text, const std::string& privateKey) {
  // Signs the text's bytes without a closing zero, so the signature fits exactly what the fake
  // serves as SHA256SUMS.
  return publisher::Sign(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), privateKey);
}

TEST_F(ConductorTest, WithAPublishersKeyOnlyFilesItSignedEndTheFlowComplete) {
  const std::optional<publisher::KeyPair> keys = publisher::GenerateKeyPair();
  const std::optional<publisher::KeyPair> otherKeys = publisher::GenerateKeyPair();
  ASSERT_TRUE(keys && otherKeys);
  const std::string setup(100, 's');
  const std::string data(200, 'd');
  // Also 200 bytes long, so the size comparison passes and only the digest can tell it apart.
  const std::string forged = std::string(199, 'd') + "x";
  // The format of sha256sum: the digest, two spaces, the bare file name.
  const std::string sums = sha256Of(setup) + "  setup.exe\n" + sha256Of(data) + "  data.bin\n";

  const struct {
    const char* what;
    std::string dataOnDisk;              // data.bin as the job left it
    // Empty when no second job is expected.
    std::optional<std::string> fetched;  // data.bin as the job fetching it again leaves it
    std::string signature;
    const char* verdict;
    std::string reason;
  } cases[] = {
      {"every file as signed", data, std::nullopt, signatureOf(sums, keys->privateKey), "Complete", ""},
      {"a damaged file fetched again whole", forged, data, signatureOf(sums, keys->privateKey), "Complete", ""},
      {"a forged file that comes forged again", forged, forged, signatureOf(sums, keys->privateKey), "NotAsPublished",
       "data.bin: SHA-256 differs from the publisher's SHA256SUMS"},
      {"checksums signed by someone else", data, std::nullopt, signatureOf(sums, otherKeys->privateKey),
       "NotAsPublished", "SHA256SUMS: the publisher's signature does not verify"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MakeRunning();
    conductor->SetPublisherKey(keys->publicKey);
    presenter.said.clear();
    testsupport::writeAll(Folder() + "setup.exe", setup);
    testsupport::writeAll(Folder() + "data.bin", c.dataOnDisk);
    for (const char* name : {"setup.exe", "data.bin"}) {
      lib.QueueFileDone("u," + Folder() + name);
      conductor->OnLibraryEvent(LIB_EVENT_FILE_DONE, kJob);
    }
    lib.finish = JobFinishInfo{2, 2, 0};
    // Forgets the first job's calls, so the LibAddFile lines counted later belong to the second
    // job alone.
    lib.calls.clear();
    conductor->OnLibraryEvent(LIB_EVENT_JOB_FINISHED, kJob);
    EXPECT_FALSE(conductor->Finished()) << "judged before the publisher's checksums came";
    EXPECT_EQ(lib.calls.back(), "LibDownloadData(http://h/SHA256SUMS)");
    lib.listData = sums;
    conductor->OnLibraryEvent(LIB_EVENT_DATA_DONE, 0);
    EXPECT_EQ(lib.calls.back(), "LibDownloadData(http://h/SHA256SUMS.sig)");
    // The line break shows that a signature stored as a line of text is accepted.
    lib.listData = c.signature + "\n";
    conductor->OnLibraryEvent(LIB_EVENT_DATA_DONE, 0);

    if (c.fetched) {
      // Only the differing file is fetched again, into an empty place.
      ASSERT_TRUE(conductor->HasJob());
      // The differing file is removed before it is fetched again.
      EXPECT_FALSE(sys::fileExists(Folder() + "data.bin"));
      const Calls calls = lib.Actions();
      EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                              [](const std::string& call) { return call.rfind("LibAddFile(", 0) == 0; }),
                1);
      EXPECT_NE(std::find(calls.begin(), calls.end(),
                          "LibAddFile(" + std::to_string(conductor->Job()) + ", http://h/ob/data.bin, " + Folder() +
                              ", null, -1, 1)"),
                calls.end());
      testsupport::writeAll(Folder() + "data.bin", *c.fetched);
      // The first job has been deleted, so the new one has another handle, and events carrying
      // kJob would be ignored.
      const LibJobHandle again = conductor->Job();
      lib.QueueFileDone("u," + Folder() + "data.bin");
      conductor->OnLibraryEvent(LIB_EVENT_FILE_DONE, again);
      // The second job has a single file, while the verdict still covers both.
      lib.finish = JobFinishInfo{1, 1, 0};
      conductor->OnLibraryEvent(LIB_EVENT_JOB_FINISHED, again);
    }
    // A file that is forged a second time ends the flow here and is not fetched once more.
    ASSERT_TRUE(conductor->Finished());
    EXPECT_EQ(presenter.said.back(), std::string("finished ") + c.verdict);
    EXPECT_EQ(presenter.last.reason, c.reason);
    // The installer of a flow that is not as published is never offered.
    EXPECT_EQ(conductor->InstallerPath().empty(), std::string(c.verdict) != "Complete");
    // The file fetched again is not counted twice.
    EXPECT_EQ(conductor->DonePaths().size(), 2u);
  }
}

TEST_F(ConductorTest, ThePublishersCheckTakesTheLibrarysDigestsAndReadsOtherFilesOffTheFrontEndsThread) {
  const std::optional<publisher::KeyPair> keys = publisher::GenerateKeyPair();
  ASSERT_TRUE(keys);
  const std::string setup(100, 's');
  const std::string data(200, 'd');
  const std::string sums = sha256Of(setup) + "  setup.exe\n" + sha256Of(data) + "  data.bin\n";
  const struct {
    const char* what;
    bool libraryHashed;  // the direct route hashed both files as it wrote them
  } cases[] = {
      {"files the library hashed are compared without a reading", true},
      {"files of the engine route are read on a worker, with progress", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The steps of MakeReady are written out here because that helper begins with a null window,
    // and the worker needs one to post to.
    PostedEvents window;
    Make();
    ASSERT_TRUE(conductor->Begin(&window, "http://h/list.txt"));
    lib.listData = kList;
    conductor->OnLibraryEvent(LIB_EVENT_DATA_DONE, 0);
    lib.checkedTotal = 300;
    conductor->OnLibraryEvent(LIB_EVENT_SIZE_CHECK_DONE, 0);
    conductor->SetPublisherKey(keys->publicKey);
    ASSERT_TRUE(conductor->StartJob(Folder(), 1));
    presenter.said.clear();
    if (c.libraryHashed) {
      // What is on disk now (of the right sizes) is not read: the digests of
      // what was written are compared.
      testsupport::writeAll(Folder() + "setup.exe", std::string(100, 'x'));
      testsupport::writeAll(Folder() + "data.bin", std::string(200, 'y'));
      lib.fileDigests = {{Folder() + "setup.exe", sha256Of(setup)}, {Folder() + "data.bin", sha256Of(data)}};
    } else {
      testsupport::writeAll(Folder() + "setup.exe", setup);
      testsupport::writeAll(Folder() + "data.bin", data);
    }
    for (const char* name : {"setup.exe", "data.bin"}) {
      lib.QueueFileDone("u," + Folder() + name);
      conductor->OnLibraryEvent(LIB_EVENT_FILE_DONE, kJob);
    }
    lib.finish = JobFinishInfo{2, 2, 0};
    conductor->OnLibraryEvent(LIB_EVENT_JOB_FINISHED, kJob);
    lib.listData = sums;
    conductor->OnLibraryEvent(LIB_EVENT_DATA_DONE, 0);
    lib.listData = signatureOf(sums, keys->privateKey) + "\n";
    conductor->OnLibraryEvent(LIB_EVENT_DATA_DONE, 0);

    if (c.libraryHashed) {
      // With both digests at hand the verdict falls while the signature's event is handled,
      // without a further event.
      EXPECT_TRUE(conductor->Finished());
      EXPECT_EQ(window.Count(), 0u) << "nothing was read";
    } else {
      EXPECT_FALSE(conductor->Finished()) << "judged before the files were read";
      std::set<std::thread::id> posters;
      // Hands over the progress events along with the final one, in the order they were posted.
      ASSERT_TRUE(window.DeliverUntil(CDownloadConductor::kFileCheckDoneEvent, *conductor, &posters));
      EXPECT_EQ(posters.count(std::this_thread::get_id()), 0u) << "the files were read on the front end's thread";
      // The first and last steps are searched for and the ones between left open, as their number
      // depends on how the reading is divided.
      EXPECT_NE(std::find(presenter.said.begin(), presenter.said.end(), "checking 0/300"), presenter.said.end());
      EXPECT_NE(std::find(presenter.said.begin(), presenter.said.end(), "checking 300/300"), presenter.said.end());
    }
    ASSERT_TRUE(conductor->Finished());
    EXPECT_EQ(presenter.said.back(), "finished Complete");
    // The window goes at the end of this round, while the conductor lives until the next Make() or
    // the end of the test. Ending the flow first keeps it from using a window that no longer
    // exists.
    conductor->Finish();
  }
}

}  // namespace
