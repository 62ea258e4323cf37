/*
 * Exercises a single job without routes or manager: its file list, its state, and the records and
 * notices a host collects after an event. The fixture registers one EventTrail as both window and
 * callback, so each event shows up twice and in order. Reports first pass the job's own conditions
 * on state and bytes, then store a record and raise an event, and the host fetches the record with
 * a Take, Pop or Copy call. Many tests prefill a record with marker values to show that a fetch
 * with nothing to give leaves it alone.
 */
#include "downloadlib/CJob.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "sys/HostWindow.h"

namespace {

constexpr LibJobHandle kHandle = 4711;

// Records posts and callbacks in one list, so their order shows.
struct EventTrail : sys::HostWindow {
  // how is "post" for the window and "call" for the callback; param is the job handle in both
  // cases.
  struct Entry {
    std::string how;
    int event;
    intptr_t param;
  };
  std::vector<Entry> entries;

  void post(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    // The message number is the same for each event; the event code travels in wParam and the
    // handle in lParam.
    EXPECT_EQ(message, LIB_EVENT_MESSAGE);
    entries.push_back({"post", static_cast<int>(wParam), lParam});
  }
  static void Callback(int event, intptr_t param, void* user) {
    static_cast<EventTrail*>(user)->entries.push_back({"call", event, param});
  }
  // The posted event codes (each is followed by its callback).
  std::vector<int> posted() const {
    std::vector<int> out;
    for (const Entry& e : entries) {
      if (e.how == "post") out.push_back(e.event);
    }
    return out;
  }
};

class JobTest : public ::testing::Test {
 protected:
  // trail_ is declared before job_, so it exists before the job is given its address and is
  // destroyed after it.
  JobTest() { job_.SetEvents({&trail_, &EventTrail::Callback, &trail_}); }

  void addFile(const char* folder, const char* name, int expected = LIB_OK) {
    EXPECT_EQ(job_.AddFile("http://host/files/setup.bin", folder, name, -1, 1), expected) << folder << " " << name;
  }
  void progress(int64_t done, int fileCount = 0) {
    JobProgressInfo p{};
    p.total = 1000;
    p.done = done;
    p.fileCount = fileCount;
    job_.UpdateProgress(p);
  }

  EventTrail trail_;
  CJob job_{0, kHandle};
};

TEST_F(JobTest, CodeAndKeyKeepTheirLeadingCharacters) {
  // The key limit is 32 characters: the 40-character key loses its last 8, and a shorter one set
  // afterwards must leave no rest of the longer one.
  const std::string key32(32, 'k');
  const std::string key40 = key32 + "EXTRA123";
  struct Case {
    const char* given;
    std::string kept;
  } keys[] = {{key32.c_str(), key32}, {key40.c_str(), key32}, {"short", "short"}, {"", ""}, {nullptr, ""}};
  for (const Case& c : keys) {
    job_.SetKey(c.given);
    EXPECT_EQ(job_.Key(), c.kept);
  }
  const Case codes[] = {{"ABCDE", "ABC"}, {"AB", "AB"}, {nullptr, ""}};
  for (const Case& c : codes) {
    job_.SetCode(c.given);
    EXPECT_EQ(job_.Code(), c.kept);
  }
}

TEST_F(JobTest, AddFileRefusesMissingArgumentsAndJobsThatAreNotStopped) {
  EXPECT_EQ(job_.AddFile(nullptr, "/dl", "a", -1, 0), LIB_ERR_NO_URL);
  EXPECT_EQ(job_.AddFile("", "/dl", "a", -1, 0), LIB_ERR_NO_URL);
  EXPECT_EQ(job_.AddFile("http://h/a", nullptr, "a", -1, 0), LIB_ERR_NO_FOLDER);
  EXPECT_EQ(job_.AddFile("http://h/a", "", "a", -1, 0), LIB_ERR_NO_FOLDER);
  for (int state : {CJob::kRunning, CJob::kFinished}) {
    job_.SetState(state);
    EXPECT_EQ(job_.AddFile("http://h/a", "/dl", "a", -1, 0), LIB_ERR_FAILED) << state;
  }
  // None of the refused calls may leave an entry behind.
  EXPECT_EQ(job_.FileCount(), 0);
}

TEST_F(JobTest, SameFolderAndNameIsRefusedWhateverTheCaseOrSeparator) {
  job_.SetKey("KEY");
  addFile("/Games/Orbeth", "Setup.EXE");
  // For the comparison, case is ignored, backslashes equal slashes and a closing separator makes
  // no difference. The stored entry keeps the host's spelling, with slashes and one separator at
  // the end.
  addFile("\\games\\orbeth\\", "setup.exe", LIB_ERR_FAILED);
  addFile("/GAMES/orbeth/", "SETUP.exe", LIB_ERR_FAILED);
  addFile("/Games/Orbeth/data", "Setup.EXE");
  ASSERT_EQ(job_.FileCount(), 2);

  const JobFileEntry& first = *job_.Files()[0];
  EXPECT_EQ(first.index, 0);
  EXPECT_EQ(first.folder, "/Games/Orbeth/");
  EXPECT_EQ(first.name, "Setup.EXE");
  EXPECT_STREQ(first.key, "KEY");
  EXPECT_EQ(job_.Files()[1]->index, 1);
  EXPECT_EQ(job_.LastFolder(), "/Games/Orbeth/data/");
}

TEST_F(JobTest, FileEntryKeepsTheTrimmedUrlAndTheHostsValues) {
  // The null name makes the job take it from the URL, and the shifted option bit would be lost if
  // options were kept in 32 bits.
  ASSERT_EQ(job_.AddFile(" \thttp://host/dir/file.bin \r\n", "dl\\sub", nullptr, 1234, int64_t{1} << 40), LIB_OK);
  const JobFileEntry& entry = *job_.Files()[0];
  EXPECT_EQ(entry.url, "http://host/dir/file.bin");
  EXPECT_EQ(entry.folder, "dl/sub/");
  EXPECT_EQ(entry.name, "file.bin");
  EXPECT_EQ(entry.size, 1234);
  EXPECT_EQ(entry.options, int64_t{1} << 40);
  EXPECT_EQ(entry.received, 0);
  EXPECT_EQ(entry.state, JobFileEntry::kAdded);
}

TEST_F(JobTest, NameTakenFromTheUrlIsItsLastComponent) {
  struct Case {
    const char* url;
    const char* name;
  } cases[] = {
      {"http://host/a/b/game.part1.rar", "game.part1.rar"},
      {"nofolder.bin", ""},                       // no separator: an empty name
      {"http://host/dir/", ""},                   // ends with a separator
      {"http://host/x\\..\\..\\.bashrc", ".bashrc"},  // never a path out of the folder
  };
  for (const Case& c : cases) {
    // Each case needs its own job, because two of them give an empty name in the same folder and
    // the second would be refused as a duplicate.
    CJob job(1, 2);
    ASSERT_EQ(job.AddFile(c.url, "/dl", nullptr, -1, 0), LIB_OK) << c.url;
    EXPECT_EQ(job.Files()[0]->name, c.name) << c.url;
  }
}

TEST_F(JobTest, EveryEventIsPostedFirstThenCalledBackWithTheHandle) {
  job_.QueueNotice(LIB_NOTICE_NETWORK_DOWN, nullptr);
  job_.AskResume();
  // Two events, each posted and then called back, make four entries.
  ASSERT_EQ(trail_.entries.size(), 4u);
  const char* how[] = {"post", "call", "post", "call"};
  const int events[] = {LIB_EVENT_JOB_NOTICE, LIB_EVENT_JOB_NOTICE, LIB_EVENT_ASK_RESUME, LIB_EVENT_ASK_RESUME};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(trail_.entries[i].how, how[i]);
    EXPECT_EQ(trail_.entries[i].event, events[i]);
    EXPECT_EQ(trail_.entries[i].param, kHandle);
  }
}

TEST_F(JobTest, SizeInfoIsReportedOnlyWhileRunningAndBeforeTheFirstByte) {
  job_.ReportSizeInfo(3, 900);  // stopped
  job_.SetState(CJob::kRunning);
  job_.ReportSizeInfo(3, 1000);
  progress(1);
  job_.ReportSizeInfo(3, 2000);  // after the first byte
  EXPECT_EQ(trail_.posted(), std::vector<int>{LIB_EVENT_JOB_SIZE_INFO});

  JobSizeInfo info{-1, -1};
  job_.TakeSizeInfo(&info);
  EXPECT_EQ(info.fileCount, 3);
  EXPECT_EQ(info.total, 1000);
  // Taking the size info uses it up, so a second take writes nothing and the -1 stays.
  JobSizeInfo untouched{-1, -1};
  job_.TakeSizeInfo(&untouched);
  EXPECT_EQ(untouched.fileCount, -1);
}

TEST_F(JobTest, ProgressIsReportedOnlyWhileRunningWithBytes) {
  // Of the four reports only the third counts: the first and last find the job stopped, the second
  // finds no bytes. The progress itself can still be copied after the stop.
  job_.ReportProgress();
  job_.SetState(CJob::kRunning);
  job_.ReportProgress();
  progress(10);
  job_.ReportProgress();
  job_.SetState(CJob::kStopped);
  job_.ReportProgress();
  EXPECT_EQ(trail_.posted(), std::vector<int>{LIB_EVENT_JOB_PROGRESS});
  JobProgressInfo copy{};
  job_.CopyProgress(&copy);
  EXPECT_EQ(copy.done, 10);
}

TEST_F(JobTest, FileDoneIsReportedOncePerFileWithCountingSequence) {
  addFile("/Games/Orbeth", "Setup.EXE");
  addFile("/Games/Orbeth", "data.bin");
  progress(5, 2);
  // The second argument is an alternative path for the host: when empty, the text shows the
  // reported path, otherwise it shows that path, as with D:\shown below. The job is not running
  // here, so this report does not depend on the state.
  job_.ReportFileDone("/games/orbeth/setup.exe", "", "http://h/Setup.EXE");
  job_.ReportFileDone("/Games/Orbeth/Setup.EXE", "", "again");  // already done
  job_.ReportFileDone("/Games/Orbeth/missing.bin", "", "x");      // not in the job
  job_.ReportFileDone("\\Games\\Orbeth\\data.bin", "D:\\shown", "u2");
  EXPECT_EQ(trail_.posted(), (std::vector<int>{LIB_EVENT_FILE_DONE, LIB_EVENT_FILE_DONE}));
  EXPECT_EQ(job_.Files()[0]->state, JobFileEntry::kReportedDone);

  FileDoneInfo info{};
  job_.PopFileDone(&info);
  // Only accepted reports are numbered, so data.bin gets 2 although two refused reports came
  // before it.
  EXPECT_EQ(info.sequence, 1);
  EXPECT_EQ(info.fileCount, 2);
  EXPECT_STREQ(info.text, "http://h/Setup.EXE,/games/orbeth/setup.exe");
  job_.PopFileDone(&info);
  EXPECT_EQ(info.sequence, 2);
  EXPECT_STREQ(info.text, "u2,D:\\shown");
  FileDoneInfo untouched{};
  untouched.sequence = 99;
  job_.PopFileDone(&untouched);
  EXPECT_EQ(untouched.sequence, 99);
}

TEST_F(JobTest, FileDoneTextIsCutToItsBuffer) {
  addFile("/dl", "a");
  // With the comma and /dl/a the full text would have 3006 characters. The expected length is one
  // below the buffer size, which leaves room for the terminating null.
  const std::string prefix(3000, 'u');
  job_.ReportFileDone("/dl/a", "", prefix);
  FileDoneInfo info{};
  job_.PopFileDone(&info);
  EXPECT_EQ(std::strlen(info.text), sizeof info.text - 1);
}

TEST_F(JobTest, FinishRaisesALastProgressThenTheEnd) {
  addFile("/dl", "a");
  addFile("/dl", "b");
  job_.SetState(CJob::kRunning);
  progress(500);
  job_.ReportFinish(1, 7);
  EXPECT_EQ(trail_.posted(), (std::vector<int>{LIB_EVENT_JOB_PROGRESS, LIB_EVENT_JOB_FINISHED}));
  EXPECT_EQ(job_.State(), CJob::kFinished);

  JobFinishInfo info{};
  job_.TakeFinishInfo(&info);
  // The 2 comes from the job's own file list, since progress() was called with a count of 0; 1 and
  // 7 are the values passed to ReportFinish.
  EXPECT_EQ(info.fileCount, 2);
  EXPECT_EQ(info.filesDone, 1);
  EXPECT_EQ(info.result, 7);
  JobFinishInfo untouched{-1, -1, -1};
  job_.TakeFinishInfo(&untouched);
  EXPECT_EQ(untouched.result, -1);
}

TEST(JobEvents, ACallbackThatDeletesTheJobOnItsLastProgressStillHearsTheEnd) {
  struct Host {
    CJob* job;
    std::vector<int> events;
  } host{new CJob(0, kHandle), {}};
  host.job->SetEvents({nullptr, [](int event, intptr_t, void* user) {
    auto* h = static_cast<Host*>(user);
    h->events.push_back(event);
    // The pointer is cleared before the delete, so the host is left without a dangling one. As the
    // job dies inside its own ReportFinish, the end event must be raised from data copied
    // beforehand, not from members.
    if (event == LIB_EVENT_JOB_PROGRESS) delete std::exchange(h->job, nullptr);
  }, &host});
  host.job->SetState(CJob::kRunning);
  JobProgressInfo p{};
  p.done = 1;
  host.job->UpdateProgress(p);
  host.job->ReportFinish(0, 0);
  EXPECT_EQ(host.events, (std::vector<int>{LIB_EVENT_JOB_PROGRESS, LIB_EVENT_JOB_FINISHED}));
}

TEST_F(JobTest, NoticesQueueInOrderWithTheirTexts) {
  job_.QueueNotice(LIB_NOTICE_DISK_FULL, "http://h/big.bin");
  job_.QueueNotice(LIB_NOTICE_NETWORK_DOWN, nullptr);
  job_.QueueNotice(9999, "");  // unknown codes pass through

  // The length is that of the oldest notice: 16 characters and the terminating null.
  EXPECT_EQ(job_.NoticeLength(), 17);
  char buffer[64];
  std::memset(buffer, '#', sizeof buffer);
  JobNotice notice{0, buffer};
  job_.PopNotice(&notice);
  EXPECT_EQ(notice.code, LIB_NOTICE_DISK_FULL);
  EXPECT_STREQ(buffer, "http://h/big.bin");

  // A null text gives length 0 and leaves the buffer untouched, unlike the empty text of the next
  // notice, which has length 1 for its null.
  EXPECT_EQ(job_.NoticeLength(), 0);
  std::memset(buffer, '#', sizeof buffer);
  job_.PopNotice(&notice);
  EXPECT_EQ(notice.code, LIB_NOTICE_NETWORK_DOWN);
  EXPECT_EQ(buffer[0], '#');

  EXPECT_EQ(job_.NoticeLength(), 1);
  // Without a buffer the code is still delivered and the notice still leaves the queue.
  JobNotice withoutBuffer{0, nullptr};
  job_.PopNotice(&withoutBuffer);
  EXPECT_EQ(withoutBuffer.code, 9999);

  job_.PopNotice(&notice);
  EXPECT_EQ(notice.code, LIB_NOTICE_NONE);
  EXPECT_EQ(buffer[0], '#');
}

TEST_F(JobTest, ADetachedHostHearsNothing) {
  std::atomic<bool> detached{false};
  // The job keeps a pointer to the flag and looks at it for each event, so setting it later
  // silences the window and the callback together. The two entries are the post and the call of
  // the first AskResume.
  job_.SetEvents({&trail_, &EventTrail::Callback, &trail_, &detached});
  job_.AskResume();
  detached = true;
  job_.AskResume();
  job_.QueueNotice(LIB_NOTICE_NETWORK_BACK, nullptr);
  EXPECT_EQ(trail_.entries.size(), 2u);
}

}  // namespace
