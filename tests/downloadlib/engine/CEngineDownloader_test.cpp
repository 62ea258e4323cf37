// The engine route through the library's entry points, against a scripted
// engine on 127.0.0.1 and scripted launchers: what goes to the engine and when,
// what the engine's messages become for the host, and how launches are counted.
#include "downloadlib/engine/CEngineDownloader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "sys/File.h"
#include "tests/downloadlib/engine/EngineRouteTestSupport.h"

namespace {

using enginetest::EngineRouteTest;
namespace L = nwengine;
using enginetest::LauncherScript;
using Received = testsupport::ScriptedEngine::Received;
using namespace std::chrono_literals;

// Each case uses a fresh meter, adds its samples in order and expects the mean of those still in
// view. "Newest" is the sample added last, not the one with the highest time: after {5, 100} and
// {3, 300} the reference is time 3, and the sample at time 5 still counts, giving 200. The mean
// drops its fraction: 301 / 2 is 150.
TEST(EngineSpeedMeter, AveragesTheRecentSamplesOfTheRing) {
  struct Case {
    const char* what;
    std::vector<std::pair<int64_t, int32_t>> samples;
    int32_t average;
  };
  std::vector<std::pair<int64_t, int32_t>> eleven;
  // Values 10 to 110 at times 1 to 11. Time 1 is exactly 10 before the newest, so age alone would
  // keep it and the mean would be 660 / 11 = 60. The expected 65 is 650 / 10, the values 20 to
  // 110, which shows that the eleventh sample overwrote the first.
  for (int t = 1; t <= 11; ++t) eleven.push_back({t, t * 10});
  const Case cases[] = {
      {"no sample", {}, 0},
      {"one sample", {{1, 100}}, 100},
      {"the integer mean", {{1, 100}, {2, 201}}, 150},
      {"a sample at time zero does not count", {{0, 500}, {1, 100}}, 100},
      {"only samples at time zero", {{0, 500}}, 0},
      {"more than 10 before the newest does not count", {{1, 100}, {12, 300}}, 300},
      {"exactly 10 before the newest counts", {{2, 100}, {12, 300}}, 200},
      {"a later time than the newest counts", {{5, 100}, {3, 300}}, 200},
      {"the eleventh sample takes the first one's slot", eleven, 65},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CEngineDownloader::SpeedMeter meter;
    for (const auto& [time, value] : c.samples) meter.Add(time, value);
    EXPECT_EQ(meter.Average(), c.average);
    // After a reset no sample is left, so the average is 0 again, just as for a new meter.
    meter.Reset();
    EXPECT_EQ(meter.Average(), 0);
  }
}

// The library's own routes: an engine route only while a manifest is set; its
// launcher on this build cannot update the engine, so the route gives up.
TEST(LibraryEngineRoute, ExistsOnlyWithAnUpdateManifest) {
  libtest::useTemporaryEngineFolder();
  for (const char* manifest : {"", "http://127.0.0.1:1/qdxdownload_updater.xml"}) {
    SCOPED_TRACE(manifest);
    // Set before LibInitialize, so that the library starts with this round's manifest.
    utSetSetting(utSetting::UpdateManifestUrl, manifest);
    libtest::QueueWindow window;
    ASSERT_EQ(LibInitialize(&window, nullptr, nullptr), LIB_OK);
    // Only a round with a manifest has a failure event to wait for. Waiting here also lets the
    // route reach its give-up before LibFinalize.
    if (*manifest != '\0') {
      EXPECT_TRUE(window.waitFor([](const std::vector<libtest::Posted>& posted) {
        return std::any_of(posted.begin(), posted.end(),
                           [](const libtest::Posted& p) { return p.event == LIB_EVENT_ENGINE_UPDATE_FAILED; });
      }));
    }
    LibFinalize();
    const std::vector<std::string> lines = libtest::libraryLines();
    // The route's closing line in the service log serves as proof that a route was made, so it
    // must be missing when the manifest is empty.
    const bool made = std::find(lines.begin(), lines.end(), "CEngineDownloader Destroy") != lines.end();
    EXPECT_EQ(made, *manifest != '\0');
  }
  utResetSettings();
}

// Everything the host sets before the connection is held back and then goes out in a fixed order.
// The silent launcher leaves the moment of the connection to the test, which reports the engine
// ready by hand.
TEST_F(EngineRouteTest, AJobStartedBeforeTheConnectionGoesOutOnceItIsUp) {
  script_.setOutcome(LauncherScript::Outcome::kSilent);
  initialize();
  ASSERT_TRUE(script_.waitForLaunches(1));
  ASSERT_EQ(LibSetEngineString("/games/qdx"), LIB_OK);
  const LibJobHandle job =
      this->job({{"http://127.0.0.1:9/a.pak", "a.pak", -1}, {"http://127.0.0.1:1/b", "b", 7}}, "ABCD");
  ASSERT_EQ(LibSetJobEngineFlag(job), LIB_OK);
  EXPECT_EQ(LibStartJob(job, 1), LIB_OK);
  // A job that still waits for the connection already counts as running, so a second start is
  // refused even though nothing has been sent.
  EXPECT_EQ(LibStartJob(job, 1), LIB_ERR_JOB_RUNNING);
  EXPECT_EQ(engine_.connections(), 0);

  script_.post([](ILauncherEventListener& l) { l.OnEngineReady(); });
  ASSERT_TRUE(waitEvent(LIB_EVENT_ENGINE_UPDATE_DONE));
  ASSERT_TRUE(waitForCommand(L::kCommandFileList));
  const std::vector<Received> got = engine_.commands();
  std::vector<uint32_t> numbers;
  for (const Received& r : got) numbers.push_back(r.command.command);
  // The engine string goes first, then what belongs to the job: its code, the speed mode and the
  // message carrying only the job's number. The file list comes last, so waiting for command 14 is
  // enough to have the other four as well.
  EXPECT_EQ(numbers, (std::vector<uint32_t>{12, 1, 0, 17, 14}));
  EXPECT_STREQ(got[0].command.engineString.text, "/games/qdx");
  // The host gave "ABCD"; three characters of the code reach the engine.
  EXPECT_STREQ(got[1].command.jobCode.code, "ABC");
  EXPECT_EQ(got[2].command.speedMode.mode, 2);
  // The route numbers its jobs from 0 in the order they start. The second job below is therefore
  // 1, and these numbers, not the host's handles, travel in the messages.
  EXPECT_EQ(got[3].command.jobRef.jobId, 0u);
  const nwEngineCommand& list = got[4].command;
  EXPECT_EQ(list.channel, 258);
  EXPECT_EQ(list.listHeader.fileCount, 2u);
  EXPECT_STREQ(list.listHeader.key, "job-key");
  ASSERT_EQ(list.items.size(), 2u);
  EXPECT_EQ(list.items[0].option1, 1);
  EXPECT_EQ(list.items[0].size, -1);
  EXPECT_STREQ(list.items[0].url, "http://127.0.0.1:9/a.pak");
  EXPECT_STREQ(list.items[1].name, "b");
  EXPECT_EQ(list.items[1].size, 7);
  // rfind with position 0 tests for a prefix: the folder sent must begin with the test's own
  // folder.
  EXPECT_EQ(std::string(list.items[1].folder).rfind(folder_.str(), 0), 0u);

  // A text set while connected goes out at once; start flag 0 is speed mode 1.
  ASSERT_EQ(LibSetEngineString("/other"), LIB_OK);
  const LibJobHandle second = this->job({{"http://127.0.0.1:1/c", "c", 3}});
  EXPECT_EQ(LibStartJob(second, 0), LIB_OK);
  ASSERT_TRUE(waitForCommand(L::kCommandFileList, 2));
  const std::vector<Received> after = engine_.commands();
  // Five messages from before plus three: the new string, the speed mode and the list. This job
  // has neither a code nor the engine flag, so commands 1 and 17 are not sent for it.
  ASSERT_EQ(after.size(), 8u);
  EXPECT_EQ(after[5].command.command, 12u);
  EXPECT_STREQ(after[5].command.engineString.text, "/other");
  EXPECT_EQ(after[6].command.command, 0u);
  EXPECT_EQ(after[6].command.speedMode.mode, 1);
  EXPECT_EQ(after[7].command.listHeader.jobId, 1u);
}

// The whole list or the list in pieces, by the body size of command 14: 41
// bytes and 531 plus the URL for each file.
TEST_F(EngineRouteTest, AListAbove130047BytesGoesOutInPieces) {
  initialize();
  const std::string base = "http://127.0.0.1/";
  const auto files = [&](size_t listSize) {
    // Three files whose URLs fill the list to listSize bytes.
    const size_t urls = listSize - 41 - 3 * 531;
    std::vector<std::tuple<std::string, std::string, int64_t>> out;
    for (size_t i = 0; i < 3; ++i) {
      // Spreads the URL bytes evenly and gives the remainder to the first files. For 130047 there
      // are 130047 - 41 - 1593 = 128413 bytes, so the lengths are 42805, 42804 and 42804. For
      // 130048 the second URL grows by one byte as well.
      const size_t length = urls / 3 + (i < urls % 3 ? 1 : 0);
      // The length includes the base, so only the rest is filled. A letter and a size of its own
      // for each file make a swapped or misplaced entry show up in the checks below.
      out.emplace_back(base + std::string(length - base.size(), static_cast<char>('a' + i)), "f" + std::to_string(i),
                       100 + static_cast<int64_t>(i));
    }
    return out;
  };
  const auto whole = files(130047);
  const auto pieces = files(130048);
  ASSERT_TRUE(waitEvent(LIB_EVENT_ENGINE_UPDATE_DONE));
  ASSERT_EQ(LibStartJob(job(whole), 1), LIB_OK);
  ASSERT_EQ(LibStartJob(job(pieces), 1), LIB_OK);
  // Command 21 closes the second job's list. The first job was started earlier, so its list has
  // arrived by then too.
  ASSERT_TRUE(waitForCommand(L::kCommandFileListEnd));

  EXPECT_EQ(commandsOf(0), (std::vector<uint32_t>{14}));
  // One message opens the list, each of the three files has its own, and one closes it.
  EXPECT_EQ(commandsOf(1), (std::vector<uint32_t>{19, 20, 20, 20, 21}));
  const std::vector<Received> got = engine_.commands();
  // These pointers refer to elements of got, so got must stay alive and unchanged until the last
  // check.
  std::vector<const nwEngineCommand*> entries;
  for (const Received& r : got) {
    if (r.command.command == L::kCommandFileList) {
      ASSERT_EQ(r.command.items.size(), 3u);
      EXPECT_EQ(r.command.items[2].url, std::get<0>(whole[2]));
    }
    if (r.command.command == L::kCommandFileListBegin) {
      EXPECT_EQ(r.command.listHeader.fileCount, 3u);
      EXPECT_STREQ(r.command.listHeader.key, "job-key");
    }
    if (r.command.command == L::kCommandFileEntry) entries.push_back(&r.command);
  }
  ASSERT_EQ(entries.size(), 3u);
  // Pieces must arrive in the order of the job's files, with an index counted from 0, and carry
  // URLs, names and sizes unshortened.
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(entries[i]->fileEntry.index, i);
    EXPECT_EQ(entries[i]->fileEntry.jobId, 1u);
    EXPECT_EQ(entries[i]->fileEntry.url, std::get<0>(pieces[i]));
    EXPECT_STREQ(entries[i]->fileEntry.name, std::get<1>(pieces[i]).c_str());
    EXPECT_EQ(entries[i]->fileEntry.size, std::get<2>(pieces[i]));
  }
}

// Three jobs are stopped in three states: not yet sent, accepted by the engine, and sent but not
// accepted. Only the last two lead to a stop command, and deleting a running job sends one just as
// stopping it does.
TEST_F(EngineRouteTest, StopSendsNothingBeforeTheConnectionAndTheIdsAfter) {
  script_.setOutcome(LauncherScript::Outcome::kSilent);
  initialize();
  const LibJobHandle early = job({{"http://127.0.0.1:1/a", "a", 1}});
  ASSERT_EQ(LibStartJob(early, 1), LIB_OK);
  EXPECT_EQ(LibStopJob(early, 0), LIB_OK);
  EXPECT_EQ(LibStopJob(early, 0), LIB_ERR_FAILED) << "no route holds it any more";

  script_.post([](ILauncherEventListener& l) { l.OnEngineReady(); });
  const LibJobHandle accepted = job({{"http://127.0.0.1:1/b", "b", 1}});
  const LibJobHandle pending = job({{"http://127.0.0.1:1/c", "c", 1}});
  ASSERT_EQ(LibStartJob(accepted, 1), LIB_OK);
  ASSERT_EQ(LibStartJob(pending, 1), LIB_OK);
  ASSERT_TRUE(waitForCommand(L::kCommandFileList, 2));
  // The job stopped early used up number 0, so this one is 1 and the pending one is 2. The
  // engine's own number for the accepted job is 77.
  engine_.acceptJob(1, 77, 1, 1);
  // The size event shows that the acceptance has been handled. Stopping before that could send the
  // stop without the engine's number 77.
  ASSERT_TRUE(waitEvent(LIB_EVENT_JOB_SIZE_INFO, accepted));
  JobSizeInfo size{};
  ASSERT_EQ(LibGetJobSizeInfo(accepted, &size), LIB_OK);
  EXPECT_EQ(size.fileCount, 1);
  EXPECT_EQ(size.total, 1);

  EXPECT_EQ(LibStopJob(accepted, 0), LIB_OK);
  EXPECT_EQ(LibDeleteJob(pending), LIB_OK);
  ASSERT_TRUE(waitForCommand(L::kCommandStopJob, 2));
  EXPECT_TRUE(commandsOf(0).empty()) << "the job stopped before the connection never reached the engine";
  std::vector<std::pair<uint32_t, uint32_t>> stops;
  for (const Received& r : engine_.commands()) {
    if (r.command.command == L::kCommandStopJob) {
      stops.emplace_back(r.command.stopJob.jobId, r.command.stopJob.engineJobId);
    }
  }
  // The pending job was never accepted, so there is no engine number to name and 0xFFFFFFFF goes
  // in its place. The route's own number still identifies the job.
  EXPECT_EQ(stops, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 77}, {2, 0xFFFFFFFF}}));
}

// Each message is turned into averaged speeds, times left and percentages. In the second step the
// speeds 50 and 150 average 100, the 500 bytes left take 5 seconds and 500 of 1000 is 50 percent;
// for the file, 20 and 40 average 30 and the 300 bytes left take 10 seconds.
TEST_F(EngineRouteTest, ProgressMessagesBecomeTheProgressRecord) {
  initialize();
  const std::string longName(70, 'n');
  const LibJobHandle handle = job({{"http://127.0.0.1:1/a", "a.pak", 400}, {"http://127.0.0.1:1/b", longName, 600}});
  ASSERT_EQ(LibStartJob(handle, 1), LIB_OK);
  ASSERT_TRUE(waitForCommand(L::kCommandFileList));
  engine_.acceptJob(0, 5, 2, 1000);

  struct Step {
    const char* what;
    int64_t elapsed;
    uint32_t filesDone;
    int64_t done;
    uint32_t speed;
    int64_t fileSize;  // -1: no progress item
    int64_t fileDone;
    uint32_t fileSpeed;
    bool fileDoneBefore;  // a file-done message comes first, resetting the file meter
    // The record the host reads.
    int32_t averageSpeed;
    int64_t remaining;
    int32_t percent;
    int32_t fileIndex;
    int64_t averageFileSpeed;
    int64_t fileRemaining;
    int32_t filePercent;
  };
  const Step steps[] = {
      {"a first sample", 5, 1, 250, 50, 600, 100, 20, false, 50, 15, 25, 1, 20, 25, 16},
      {"samples are averaged", 6, 1, 500, 150, 600, 300, 40, false, 100, 5, 50, 1, 30, 10, 50},
      {"a file index past the last file is the last file", 7, 9, 700, 100, -1, 0, 0, false, 100, 3, 70, 1, 0, 0, 0},
      {"a done file resets the file meter only", 8, 1, 800, 300, 600, 500, 10, true, 150, 1, 80, 1, 10, 10, 83},
      {"samples more than 10 s older drop out", 20, 0, 900, 60, 400, 300, 5, false, 60, 1, 90, 0, 5, 20, 75},
  };
  // The steps build on one another because the route's two meters keep their samples between
  // messages. In the fourth step the job's mean covers all four samples, 600 / 4 = 150; in the
  // last, 20 - 8 = 12 seconds have passed since the newest old sample, so only 60 remains.
  // Reordering steps changes the expected numbers.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    // No a.pak is written in this test, so the file meter restarts even for a file that is not on
    // disk. Without the restart the file speed would be (20 + 40 + 10) / 3 = 23 instead of 10.
    if (s.fileDoneBefore) engine_.fileDone(0, 5, folder_.file("a.pak"), "p");
    nwEngineProgress p;
    p.jobId = 0;
    p.engineJobId = 5;
    p.fileCount = 2;
    p.filesDone = s.filesDone;
    p.totalBytes = 1000;
    p.doneBytes = s.done;
    p.speedSample = s.speed;
    p.elapsedSeconds = s.elapsed;
    engine_.progress(p, s.fileSize, s.fileDone, s.fileSpeed);
    JobProgressInfo info{};
    // Progress is polled until the elapsed time matches. That value differs in every step, so a
    // match means the record comes from this step's message and not from the one before.
    ASSERT_TRUE(testsupport::waitFor([&] {
      EXPECT_EQ(LibGetJobProgress(handle, &info), LIB_OK);
      return info.elapsed == s.elapsed;
    }, 20s));
    EXPECT_EQ(info.total, 1000);
    EXPECT_EQ(info.done, s.done);
    EXPECT_EQ(info.fileCount, 2);
    EXPECT_EQ(info.filesDone, static_cast<int32_t>(s.filesDone));
    EXPECT_EQ(info.speed, s.averageSpeed);
    EXPECT_EQ(info.remaining, s.remaining);
    EXPECT_EQ(info.percent, s.percent);
    // The index is the number of files done, held to the last file: 9 done of 2 gives index 1,
    // while filesDone itself passes through unchanged as 9.
    EXPECT_EQ(info.fileIndex, s.fileIndex);
    EXPECT_EQ(info.fileSize, s.fileSize < 0 ? 0 : s.fileSize);
    EXPECT_EQ(info.fileDone, s.fileDone);
    EXPECT_EQ(info.speed64, s.averageFileSpeed);
    EXPECT_EQ(info.remaining2, s.fileRemaining);
    EXPECT_EQ(info.filePercent, s.filePercent);
    // The record holds at most 65 characters of the name, so the 70-character one arrives cut.
    EXPECT_EQ(std::string(info.fileName), s.fileIndex == 1 ? longName.substr(0, 65) : "a.pak");
  }
  // Once a byte arrived, the route's tick raises the progress event.
  EXPECT_TRUE(waitEvent(LIB_EVENT_JOB_PROGRESS, handle));
}

TEST_F(EngineRouteTest, TheEnginesMessagesReachTheHost) {
  initialize();
  const LibJobHandle handle = job({{"http://127.0.0.1:1/a", "a.pak", 400}, {"http://127.0.0.1:1/b", "b.pak", 600}});
  ASSERT_EQ(LibStartJob(handle, 1), LIB_OK);
  ASSERT_TRUE(waitForCommand(L::kCommandFileList));
  engine_.acceptJob(0, 5, 2, 1000);
  ASSERT_TRUE(waitEvent(LIB_EVENT_JOB_SIZE_INFO, handle));

  // The resume question and its answer.
  engine_.resumeQuestion(0);
  ASSERT_TRUE(waitEvent(LIB_EVENT_ASK_RESUME, handle));
  ASSERT_EQ(LibAnswerResume(handle, 1, 0), LIB_OK);
  ASSERT_TRUE(waitForCommand(L::kCommandResumeAnswer));
  // The answer names the job by both numbers, the engine's 5 and the route's 0. It is the last
  // command sent so far, hence back().
  const nwEngineResumeAnswer answer = engine_.commands().back().command.resumeAnswer;
  EXPECT_EQ(answer.engineJobId, 5u);
  EXPECT_EQ(answer.jobId, 0u);
  EXPECT_EQ(answer.resume, 1);
  EXPECT_EQ(answer.applyToAll, 0);

  // Notices: a full disk, the engine's network lost and back; other codes pass.
  engine_.notice(0, 5, 1, "unused");
  engine_.notice(0, 5, 2, "ignored");
  engine_.networkLost();
  engine_.networkBack();
  // Sent last as a marker: once its event arrives, the notices sent before it have been handled
  // and the list can be compared exactly. Code 2 must leave no entry.
  engine_.state(3);
  ASSERT_TRUE(waitEvent(LIB_EVENT_ENGINE_STATE));
  EXPECT_EQ(notices(handle),
            (std::vector<std::pair<int, std::string>>{
                {LIB_NOTICE_DISK_FULL, ""}, {LIB_NOTICE_NETWORK_DOWN, ""}, {LIB_NOTICE_NETWORK_BACK, ""}}));

  // Files done, by full path; the host reads "prefix,path", never the detail.
  ASSERT_EQ(sys::writeFile(folder_.file("a.pak"), std::string(400, 'a')), sys::FileError::Ok);
  ASSERT_EQ(sys::writeFile(folder_.file("b.pak"), std::string(600, 'b')), sys::FileError::Ok);
  engine_.fileDone(0, 5, folder_.file("a.pak"), "http://127.0.0.1:1/a");
  engine_.fileDoneDetail(0, 5, folder_.file("b.pak"), "b detail", "http://127.0.0.1:1/b");
  engine_.fileDone(0, 5, folder_.file("a.pak"), "again");
  engine_.fileDone(9, 5, folder_.file("b.pak"), "a job nobody knows");
  engine_.jobFinished(0, 5, 2, 0);
  ASSERT_TRUE(waitEvent(LIB_EVENT_JOB_FINISHED, handle));
  // Four file messages give two events: the repeated a.pak and the message for the unknown job 9
  // add nothing. The finish event came after them, so no late one can still change the count.
  EXPECT_EQ(countEvents(LIB_EVENT_FILE_DONE, handle), 2);
  FileDoneInfo done{};
  ASSERT_EQ(LibPopFileDone(handle, &done), LIB_OK);
  EXPECT_EQ(done.sequence, 1);
  EXPECT_EQ(std::string(done.text), "http://127.0.0.1:1/a," + folder_.file("a.pak"));
  ASSERT_EQ(LibPopFileDone(handle, &done), LIB_OK);
  EXPECT_EQ(std::string(done.text), "http://127.0.0.1:1/b," + folder_.file("b.pak"));
  JobFinishInfo finish{};
  ASSERT_EQ(LibGetJobFinish(handle, &finish), LIB_OK);
  EXPECT_EQ(finish.fileCount, 2);
  EXPECT_EQ(finish.filesDone, 2);
  EXPECT_EQ(finish.result, 0);
  EXPECT_EQ(LibStopJob(handle, 0), LIB_ERR_FAILED) << "a finished job is held by no route";
}

// A file-done message counts only for a file of the job that is on disk where
// the job put it, as a plain file of the listed size; what the host reads is
// the job's own path, whatever the message says.
TEST_F(EngineRouteTest, AFileDoneCountsOnlyForTheJobsOwnFileOnDisk) {
  struct Case {
    const char* what;
    int64_t listed;         // the size in the job; -1 unknown
    int64_t onDisk;         // bytes on disk under the job's name; -1 none
    bool link;              // the name is a symbolic link to a file of onDisk bytes
    bool otherPath;         // the message names a file that is not the job's
    const char* prefix;
    const char* expected;   // the host's text before the path; null: not counted
  };
  const Case cases[] = {
      {"the job's file of the listed size", 400, 400, false, false, "http://h/a", "http://h/a"},
      {"a file of unknown size, any plain file", -1, 3, false, false, "p", "p"},
      {"a prefix with a comma, cut there", 400, 400, false, false, "p,/elsewhere/setup.exe", "p"},
      {"no file on disk", 400, -1, false, false, "p", nullptr},
      {"a file of another size", 400, 399, false, false, "p", nullptr},
      {"a symbolic link to a file of the size", 400, 400, true, false, "p", nullptr},
      {"a path that is not the job's", 400, 400, false, true, "p", nullptr},
  };
  initialize();
  // The library stays up for all cases, so the route keeps counting its jobs. This variable
  // follows that count, and also gives each case its own file name, engine number and expected
  // number of lists.
  uint32_t jobId = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "f" + std::to_string(jobId) + ".exe";
    const std::string own = folder_.file(name);
    const LibJobHandle handle = job({{"http://127.0.0.1:1/f", name, c.listed}});
    ASSERT_EQ(LibStartJob(handle, 1), LIB_OK);
    ASSERT_TRUE(waitForCommand(L::kCommandFileList, static_cast<int>(jobId) + 1));
    engine_.acceptJob(jobId, 50 + jobId, 1, c.listed);
    if (c.onDisk >= 0) {
      const std::string bytes(static_cast<size_t>(c.onDisk), 'x');
      // The target has exactly the listed size, so a check that followed the link would accept it.
      // Only the link itself can be the reason for refusal.
      if (c.link) {
        ASSERT_EQ(sys::writeFile(own + ".target", bytes), sys::FileError::Ok);
        std::filesystem::create_symlink(own + ".target", own);
      } else {
        // In the case of the wrong path, the file lies under the other name and nothing exists
        // under the job's own.
        ASSERT_EQ(sys::writeFile(c.otherPath ? folder_.file("other.exe") : own, bytes), sys::FileError::Ok);
      }
    }
    const std::string named = c.otherPath ? folder_.file("other.exe") : own;
    engine_.fileDoneDetail(jobId, 50 + jobId, named, folder_.file("planted.exe"), c.prefix);
    engine_.jobFinished(jobId, 50 + jobId, 1, 0);
    ASSERT_TRUE(waitEvent(LIB_EVENT_JOB_FINISHED, handle));
    FileDoneInfo done{};
    ASSERT_EQ(LibPopFileDone(handle, &done), LIB_OK);
    // A refused file does not keep the job from finishing. The pop still returns LIB_OK, with an
    // empty text. For a counted file the prefix ends at its first comma, so the text after that
    // comma is the job's own path and not "/elsewhere/setup.exe".
    EXPECT_EQ(std::string(done.text), c.expected ? std::string(c.expected) + "," + own : std::string());
    ++jobId;
  }
}

// A progress asks for the engine's state; its answer's tail tells the host what
// the job moved, from whom and to whom. Another job's numbers change nothing.
TEST_F(EngineRouteTest, TheStateAnswersTotalsReachTheHost) {
  initialize();
  const LibJobHandle handle = job({{"http://127.0.0.1:1/a", "a.pak", 1000}});
  ASSERT_EQ(LibStartJob(handle, 1), LIB_OK);
  ASSERT_TRUE(waitForCommand(L::kCommandFileList));
  engine_.acceptJob(0, 5, 1, 1000);
  // Filled with -1 so that the zero sum below shows that the call wrote the record; untouched
  // fields would add up to -3.
  JobTransferInfo transfer{-1, -1, -1};
  ASSERT_EQ(LibGetJobTransfer(handle, &transfer), LIB_OK);
  EXPECT_EQ(transfer.fromPeers + transfer.fromServers + transfer.toPeers, 0) << "nothing told yet";

  nwEngineProgress p;
  p.jobId = 0;
  p.engineJobId = 5;
  p.fileCount = 1;
  p.totalBytes = 1000;
  p.doneBytes = 500;
  p.elapsedSeconds = 1;
  engine_.progress(p);
  ASSERT_TRUE(waitForCommand(L::kCommandStateRequest));

  // Each entry is a job number followed by bytes from peers, from servers and to peers. The
  // unknown job 9 comes first, so a route that took the first entry would report 1, 2 and 3.
  engine_.state(1, {{9, 1, 2, 3}, {0, 480, 520, 960}});
  ASSERT_TRUE(testsupport::waitFor([&] {
    EXPECT_EQ(LibGetJobTransfer(handle, &transfer), LIB_OK);
    return transfer.fromPeers != 0;
  }, 20s));
  EXPECT_EQ(transfer.fromPeers, 480);
  EXPECT_EQ(transfer.fromServers, 520);
  EXPECT_EQ(transfer.toPeers, 960);
  EXPECT_EQ(LibGetJobTransfer(handle + 1, &transfer), LIB_ERR_FAILED);
}

// A failure reported by the engine ends the job with a notice carrying the engine's text. The job
// is then held by no route, which is why stopping it fails while starting it again works.
TEST_F(EngineRouteTest, AJobTheEngineFailsEndsWithItsReason) {
  initialize();
  const LibJobHandle handle = job({{"http://127.0.0.1:1/a", "a.pak", 400}});
  ASSERT_EQ(LibStartJob(handle, 1), LIB_OK);
  ASSERT_TRUE(waitForCommand(L::kCommandFileList));
  engine_.jobFailed(0, "no space on the engine's disk");
  ASSERT_TRUE(waitEvent(LIB_EVENT_JOB_NOTICE, handle));
  EXPECT_EQ(notices(handle),
            (std::vector<std::pair<int, std::string>>{{LIB_NOTICE_JOB_FAILED, "no space on the engine's disk"}}));
  EXPECT_EQ(LibStopJob(handle, 0), LIB_ERR_FAILED);
  // The host may start it again: it goes to the engine anew.
  EXPECT_EQ(LibStartJob(handle, 1), LIB_OK);
  EXPECT_TRUE(waitForCommand(L::kCommandFileList, 2));
}

// A host that deletes the job when the engine gives it up: the job goes to no
// route.
TEST_F(EngineRouteTest, AJobTheHostDeletesOnTheGiveUpNoticeIsNotRestarted) {
  // Static, so the callback can use it without a capture, and atomic because the callback may run
  // on another thread than the test.
  static std::atomic<LibJobHandle> doomed{0};
  const auto onEvent = [](int event, intptr_t param, void*) {
    if (event == LIB_EVENT_JOB_NOTICE && param == static_cast<intptr_t>(doomed.load())) {
      LibDeleteJob(static_cast<LibJobHandle>(param));
    }
  };
  ASSERT_EQ(LibInitialize(&window_, onEvent, nullptr), LIB_OK);
  const LibJobHandle handle = job({{"http://127.0.0.1:1/a", "a.pak", 400}});
  // Set before the job starts, so the callback already knows the handle whenever the notice
  // arrives.
  doomed = handle;
  ASSERT_EQ(LibStartJob(handle, 1), LIB_OK);
  ASSERT_TRUE(waitForCommand(L::kCommandFileList));
  engine_.acceptJob(0, 5, 1, 400);
  engine_.jobFinished(0, 5, 0, 2);
  // The state message follows the give-up on the same connection. Its event tells that the
  // give-up, with the deletion inside the callback, has been dealt with, so the absence checks
  // below are meaningful.
  engine_.state(1);
  ASSERT_TRUE(waitEvent(LIB_EVENT_ENGINE_STATE));
  JobProgressInfo info{};
  EXPECT_EQ(LibGetJobProgress(handle, &info), LIB_ERR_FAILED);
  const std::vector<std::string> lines = libtest::libraryLines();
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "CPlatFormDownloader Begin"), lines.end());
  EXPECT_EQ(commandsOf(0), (std::vector<uint32_t>{14})) << "the engine had let it go already";
  // The static outlives this test, so the old handle is cleared.
  doomed = 0;
}

TEST_F(EngineRouteTest, TheLaunchersReportsBecomeHostEvents) {
  script_.setOutcome(LauncherScript::Outcome::kSilent);
  initialize();
  const LibJobHandle handle = job({{"http://127.0.0.1:1/a", "a.pak", 400}});
  // A job has to be running for the lost network to be reported, since that notice is queued per
  // job.
  ASSERT_EQ(LibStartJob(handle, 1), LIB_OK);
  script_.post([](ILauncherEventListener& l) { l.OnLauncherFileSize("http://cdn/engine.7z", 1000); });
  script_.post([](ILauncherEventListener& l) { l.OnLauncherFileProgress("http://cdn/engine.7z", 10); });
  script_.post([](ILauncherEventListener& l) { l.OnLauncherWaitingForNetwork(); });
  // A failure of the download folder is reported to the host but does not end the route, unlike
  // the engine path failure further down. Being posted last, it also marks that the three earlier
  // reports were delivered.
  script_.post([](ILauncherEventListener& l) { l.OnLauncherFailed(IJobDownloadEventListener::kPathDownloadFolder); });
  ASSERT_TRUE(window_.waitFor([](const std::vector<libtest::Posted>& posted) {
    return std::any_of(posted.begin(), posted.end(),
                       [](const libtest::Posted& p) { return p.event == LIB_EVENT_DOWNLOAD_PATH_FAILED; });
  }));
  EXPECT_TRUE(waitEvent(LIB_EVENT_ENGINE_UPDATE_SIZE));
  EXPECT_TRUE(waitEvent(LIB_EVENT_ENGINE_UPDATE_PROGRESS));
  // The route's tick may have seen the network back since.
  const auto queued = notices(handle);
  ASSERT_FALSE(queued.empty());
  EXPECT_EQ(queued.front(), (std::pair<int, std::string>{LIB_NOTICE_NETWORK_DOWN, ""}));

  // A path failure of the engine's own gives the route up.
  script_.post([](ILauncherEventListener& l) { l.OnLauncherFailed(IJobDownloadEventListener::kPathEngine); });
  ASSERT_TRUE(window_.waitFor([](const std::vector<libtest::Posted>& posted) {
    return std::any_of(posted.begin(), posted.end(),
                       [](const libtest::Posted& p) { return p.event == LIB_EVENT_ENGINE_PATH_FAILED; });
  }));
  ASSERT_TRUE(libtest::waitForLibraryLine("CEngineDownloader Destroy"));
  // The launcher never reported the engine ready, so the route had no reason to connect.
  EXPECT_EQ(engine_.connections(), 0);
}

// Launches are counted: five relaunches in a row at most, unless the connection
// that closed had lived more than 30 seconds.
TEST_F(EngineRouteTest, ALongLivedConnectionRestartsTheLaunchCount) {
  struct Case {
    const char* what;
    int64_t livedSeconds;
    int launchesAtTheEnd;
  };
  const Case cases[] = {
      {"a connection of a moment counts like a failure", 0, 6},
      {"a connection of 31 seconds makes the next launch the first", 31, 5 + 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    enginetest::LauncherScript script;
    enginetest::EngineRouteFactory routes(script);
    window_.clear();
    // Four launches fail to connect; the fifth connects.
    script.setOutcome(LauncherScript::Outcome::kSilent);
    engine_.refuseConnections(true);
    // The scripted engine is shared by both cases and keeps counting its connections, so the new
    // one is recognised relative to this number.
    const int connectionsBefore = engine_.connections();
    ASSERT_EQ(LibInitialize(&window_, nullptr, nullptr), LIB_OK);
    for (int i = 0; i < 4; ++i) script.post([](ILauncherEventListener& l) { l.OnEngineReady(); });
    // Connections are refused until the fifth launch is seen. Allowing them earlier could let one
    // of the four failing launches connect and upset the count.
    ASSERT_TRUE(script.waitForLaunches(5));
    engine_.refuseConnections(false);
    script.post([](ILauncherEventListener& l) { l.OnEngineReady(); });
    ASSERT_TRUE(engine_.waitForConnections(connectionsBefore + 1));
    const LibJobHandle handle = job({{"http://127.0.0.1:1/a", "a.pak", 400}});
    ASSERT_EQ(LibStartJob(handle, 1), LIB_OK);
    // The job's list arriving on the new connection proves that the connection is in use before
    // the test closes it.
    ASSERT_TRUE(engine_.waitFor([&](const std::vector<Received>& r) {
      return !r.empty() && r.back().connection == connectionsBefore + 1 && r.back().command.command == 14;
    }));
    EXPECT_EQ(script.launches(), 5);

    // From now on every launch finds the engine ready, and cannot connect.
    script.setOutcome(LauncherScript::Outcome::kReady);
    // The clock moves while the connection is still open, so the added seconds count as its
    // lifetime. Refusal is also switched on before the close; otherwise the relaunch could connect
    // again.
    clock_.advanceSeconds(c.livedSeconds);
    engine_.refuseConnections(true);
    engine_.closeConnection();
    ASSERT_TRUE(libtest::waitForLibraryLine("CEngineDownloader MaxTry Over"));
    // The host hears that the engine is unavailable, as for a failed update.
    EXPECT_TRUE(waitEvent(LIB_EVENT_ENGINE_UPDATE_FAILED));
    EXPECT_EQ(script.launches(), c.launchesAtTheEnd);
    // Every launch ended in one close, the last one before the give-up.
    const std::vector<std::string> lines = libtest::libraryLines();
    // In the short case that is four failed attempts, the closed connection and one more failure,
    // 6 in all. In the long case six failures follow the first five closes.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "localClosed()"), c.launchesAtTheEnd);
    const auto maxTry = std::find(lines.begin(), lines.end(), "CEngineDownloader MaxTry Over");
    // Guards the step back to the preceding line, which would be invalid at the start of the list.
    ASSERT_NE(maxTry, lines.begin());
    EXPECT_EQ(*(maxTry - 1), "localClosed()");
    // The script and the routes belong to this round, so the library is shut down before they go
    // out of scope.
    LibFinalize();
  }
}

}  // namespace
