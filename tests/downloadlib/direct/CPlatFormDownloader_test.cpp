// The direct route through the library's entry points, against nginx over HTTP
// and HTTPS: whole jobs with large files, measured sizes and new folders, the
// network watch, full disks, refused file names, links and special files under a
// file's name, files replaced on the server, answers larger than measured, and
// the traffic reports that reach the relay sink.
#include "downloadlib/direct/CPlatFormDownloader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "downloadlib/api/DownloadLib.h"
#include "downloadlib/base/Sha256Digest.h"
#include "downloadlib/http/RequestPlan.h"
#include "ndx/nodrixqos/platform/cpCQoS.h"
#include "ndx/nodrixqos/platform/cpHostAddressCache.h"
#include "ndx/nodrixqos/util/utSettings.h"
#include "sys/Environment.h"
#include "sys/File.h"
#include "sys/Socket.h"
#include "tests/downloadlib/LibTestSupport.h"
#include "tests/downloadlib/direct/ScriptedHttpPeer.h"
#include "tests/downloadlib/direct/TestMetainfo.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/Nginx.h"
#include "tests/support/PlantedName.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "tools/relay_sink/RelaySink.h"

namespace {

using namespace std::chrono_literals;
using libtest::Posted;
using libtest::QueueWindow;
using testsupport::Nginx;
using testsupport::TestCertificates;

// Writes size pseudo-random bytes to path, a block at a time.
void writePatternFile(const std::string& path, int64_t size, uint64_t seed) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<uint64_t> block(1 << 17);
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (int64_t left = size; left > 0;) {
    for (uint64_t& word : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      word = x;
    }
    const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(block.size() * sizeof(uint64_t)));
    out.write(reinterpret_cast<const char*>(block.data()), n);
    left -= n;
  }
}

// SHA-256 of a file, read a block at a time; empty when it cannot be read.
std::string fileDigest(const std::string& path) { return Sha256Digest::OfFile(path); }

int countEvents(const std::vector<Posted>& posted, LibJobHandle job, int event) {
  return static_cast<int>(std::count_if(posted.begin(), posted.end(), [&](const Posted& p) {
    return p.param == job && static_cast<int>(p.event) == event;
  }));
}

struct Notice {
  int code;
  std::string text;
};

class DirectRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    libtest::useTemporaryEngineFolder();
    sys::setInternetConnectedForTesting(true);
    // Retries come at once: the waits between them are the request plan's.
    RequestPlan::SetRetryWaitsForTesting(false);
    ASSERT_TRUE(sink_.start());
    utSetSetting(utSetting::RelayHost, sink_.endpoint());
  }
  void TearDown() override {
    EXPECT_EQ(LibFinalize(), LIB_OK);
    const std::vector<std::string> lines = libtest::libraryLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Force TerminateThread"), 0);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "CPlatFormDownloader Destroy"), 1);
    EXPECT_TRUE(sink_.waitForNoConnections(10s));
    cpSetHostResolverForTesting(nullptr);
    cpResetHostAddressCache();
    sys::setInternetConnectedForTesting(std::nullopt);
    RequestPlan::SetRetryWaitsForTesting(true);
    utResetSettings();
  }

  void initialise() { ASSERT_EQ(LibInitialize(&window_, nullptr, nullptr), LIB_OK); }

  LibJobHandle newJob(const char* key) {
    LibJobHandle job = 0;
    EXPECT_EQ(LibCreateJob(&job, "QDX", key), LIB_OK);
    return job;
  }
  // Waits until the job has had the event at least count times.
  bool waitForEvent(LibJobHandle job, int event, int count = 1, std::chrono::milliseconds bound = 300s) {
    return window_.waitFor([&](const std::vector<Posted>& posted) { return countEvents(posted, job, event) >= count; },
                           bound);
  }
  int events(LibJobHandle job, int event) { return countEvents(window_.snapshot(), job, event); }

  std::vector<Notice> popNotices(LibJobHandle job) {
    std::vector<Notice> out;
    for (;;) {
      int length = 0;
      EXPECT_EQ(LibGetNoticeLength(job, &length), LIB_OK);
      std::vector<char> text(static_cast<size_t>(std::max(length, 1)), '\0');
      JobNotice notice{LIB_NOTICE_NONE, text.data()};
      EXPECT_EQ(LibPopNotice(job, &notice), LIB_OK);
      if (notice.code == LIB_NOTICE_NONE) return out;
      out.push_back({notice.code, text.data()});
    }
  }
  // Adds the one file to the job, starts it and expects one notice, *notice;
  // callers wrap it in ASSERT_NO_FATAL_FAILURE.
  void startForOneNotice(LibJobHandle job, const std::string& url, const std::string& folder, int64_t size,
                         Notice* notice, std::chrono::milliseconds bound = 60s) {
    ASSERT_EQ(LibAddFile(job, url.c_str(), folder.c_str(), nullptr, size, 0), LIB_OK);
    ASSERT_EQ(LibStartJob(job, 1), LIB_OK);
    ASSERT_TRUE(waitForEvent(job, LIB_EVENT_JOB_NOTICE, 1, bound));
    const std::vector<Notice> notices = popNotices(job);
    ASSERT_EQ(notices.size(), 1u);
    *notice = notices[0];
  }
  std::vector<std::string> popFilesDone(LibJobHandle job) {
    std::vector<std::string> out;
    for (;;) {
      FileDoneInfo info{};
      EXPECT_EQ(LibPopFileDone(job, &info), LIB_OK);
      if (info.sequence == 0) return out;
      EXPECT_EQ(info.sequence, static_cast<int>(out.size()) + 1);
      out.push_back(info.text);
    }
  }
  JobProgressInfo progress(LibJobHandle job) {
    JobProgressInfo info{};
    EXPECT_EQ(LibGetJobProgress(job, &info), LIB_OK);
    return info;
  }

  RelaySink sink_{RelaySink::Options{}};
  QueueWindow window_;
  testsupport::TempDir downloads_;
};

TEST_F(DirectRouteTest, AJobOfLargeAndSmallFilesOverHttpAndHttpsArrivesWhole) {
  TestCertificates certificates;
  ASSERT_TRUE(certificates.ok());
  certificates.trustOnly();
  Nginx nginx;
  nginx.addSite({"localhost", certificates.issue({"localhost", "127.0.0.1"})});
  struct File {
    std::string path;
    int64_t size;
    bool https;
    bool sizeKnown;
  };
  const std::vector<File> files = {
      {"big/big.bin", 256ll << 20, false, false},
      {"mid.bin", 24ll << 20, true, false},
      {"small.txt", 10000, false, true},
      {"tiny.bin", 1, true, true},
      {"alt.bin", 300000, false, false},
  };
  for (size_t i = 0; i < files.size(); ++i) writePatternFile(nginx.root() + "/" + files[i].path, files[i].size, i + 1);
  ASSERT_TRUE(nginx.start());

  initialise();
  const LibJobHandle job = newJob("job-key-1");
  // A folder two levels below one that exists, written without a final separator.
  const std::string folder = downloads_.str() + "/new/sub";
  const sys::SocketAddress refused = testsupport::closedLoopbackPort();
  std::vector<std::string> urlTexts;
  int64_t total = 0;
  for (const File& f : files) {
    std::string url = f.https ? nginx.httpsUrl("/" + f.path) : nginx.httpUrl("/" + f.path);
    // The last file's first alternative refuses every connection.
    if (f.path == "alt.bin") url = "http://127.0.0.1:" + std::to_string(refused.port) + "/alt.bin|" + url;
    urlTexts.push_back(url);
    ASSERT_EQ(LibAddFile(job, url.c_str(), folder.c_str(), nullptr, f.sizeKnown ? f.size : -1, 0), LIB_OK);
    total += f.size;
  }
  ASSERT_EQ(LibStartJob(job, 1), LIB_OK);
  // While the first file arrives (its size was measured, not given), its progress
  // has the whole file as its base.
  ASSERT_TRUE(waitForEvent(job, LIB_EVENT_JOB_PROGRESS)) << nginx.errorLog();
  const JobProgressInfo during = progress(job);
  if (during.fileName[0] != '\0') {
    ASSERT_GE(during.fileIndex, 0);
    ASSERT_LT(during.fileIndex, static_cast<int>(files.size()));
    EXPECT_EQ(during.fileSize, files[static_cast<size_t>(during.fileIndex)].size);
    EXPECT_EQ(during.filePercent, static_cast<int>(during.fileDone * 100 / during.fileSize));
  }
  ASSERT_TRUE(waitForEvent(job, LIB_EVENT_JOB_FINISHED)) << nginx.errorLog();

  JobSizeInfo size{};
  ASSERT_EQ(LibGetJobSizeInfo(job, &size), LIB_OK);
  EXPECT_EQ(size.fileCount, 5);
  EXPECT_EQ(size.total, total);
  JobFinishInfo finish{};
  ASSERT_EQ(LibGetJobFinish(job, &finish), LIB_OK);
  EXPECT_EQ(finish.fileCount, 5);
  EXPECT_EQ(finish.filesDone, 5);
  EXPECT_EQ(finish.result, 0);
  const JobProgressInfo last = progress(job);
  EXPECT_EQ(last.done, total);
  EXPECT_EQ(last.percent, 100);
  EXPECT_EQ(last.filesDone, 5);
  EXPECT_TRUE(popNotices(job).empty());

  std::vector<std::string> expectedDone;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string name = std::filesystem::path(files[i].path).filename().string();
    const std::string local = folder + "/" + name;
    EXPECT_EQ(fileDigest(local), fileDigest(nginx.root() + "/" + files[i].path)) << local;
    expectedDone.push_back(urlTexts[i] + "," + local);
  }
  EXPECT_EQ(popFilesDone(job), expectedDone);

  // One report for the job: every file, whole URL text, bytes received.
  ASSERT_TRUE(sink_.waitForBatches(1, 30s));
  const std::string batch = sink_.batches().front();
  ASSERT_EQ(batch.size(), files.size() * sizeof(PlatformReportRecord));
  for (size_t i = 0; i < files.size(); ++i) {
    PlatformReportRecord record;
    std::memcpy(&record, batch.data() + i * sizeof record, sizeof record);
    EXPECT_STREQ(record.key, "job-key-1");
    EXPECT_EQ(record.url, urlTexts[i]);
    EXPECT_EQ(ReportRecordReceived(record), files[i].size);
    EXPECT_EQ(record.flag, 1);
  }
  const std::vector<std::string> lines = libtest::libraryLines();
  EXPECT_EQ(lines.front(), "Launch(3.5.0.2)");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "CPlatFormDownloader Begin"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "CPlatFormDownloader FileSizeCheck Completed"), 1);
}

TEST_F(DirectRouteTest, LosingTheNetworkQueuesNoticesAndStopsNothing) {
  Nginx nginx;
  nginx.addServerDirectives("location /slow/ { limit_rate 32k; }");
  writePatternFile(nginx.root() + "/slow/a.bin", 4 << 20, 7);
  writePatternFile(nginx.root() + "/slow/b.bin", 4 << 20, 8);
  ASSERT_TRUE(nginx.start());
  initialise();
  const LibJobHandle a = newJob("job-a");
  const LibJobHandle b = newJob("job-b");
  ASSERT_EQ(LibAddFile(a, nginx.httpUrl("/slow/a.bin").c_str(), downloads_.str().c_str(), nullptr, 4 << 20, 0), LIB_OK);
  ASSERT_EQ(LibAddFile(b, nginx.httpUrl("/slow/b.bin").c_str(), downloads_.str().c_str(), nullptr, 4 << 20, 0), LIB_OK);
  ASSERT_EQ(LibStartJob(a, 1), LIB_OK);
  ASSERT_EQ(LibStartJob(b, 1), LIB_OK);
  ASSERT_TRUE(waitForEvent(a, LIB_EVENT_JOB_PROGRESS));
  ASSERT_TRUE(waitForEvent(b, LIB_EVENT_JOB_PROGRESS));

  sys::setInternetConnectedForTesting(false);
  ASSERT_TRUE(waitForEvent(a, LIB_EVENT_JOB_NOTICE, 1, 20s));
  ASSERT_TRUE(waitForEvent(b, LIB_EVENT_JOB_NOTICE, 1, 20s));
  for (LibJobHandle job : {a, b}) {
    const std::vector<Notice> notices = popNotices(job);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].code, LIB_NOTICE_NETWORK_DOWN);
  }

  sys::setInternetConnectedForTesting(true);
  ASSERT_TRUE(waitForEvent(a, LIB_EVENT_JOB_NOTICE, 2, 20s));
  const std::vector<Notice> back = popNotices(a);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].code, LIB_NOTICE_NETWORK_BACK);
  // Two more progress events of b: its turns of the tick after a's came and went.
  const int seen = events(b, LIB_EVENT_JOB_PROGRESS);
  ASSERT_TRUE(waitForEvent(b, LIB_EVENT_JOB_PROGRESS, seen + 2, 20s));
  EXPECT_TRUE(popNotices(b).empty());

  // Both downloads went on throughout.
  const int64_t before = progress(a).done + progress(b).done;
  ASSERT_TRUE(waitForEvent(a, LIB_EVENT_JOB_PROGRESS, events(a, LIB_EVENT_JOB_PROGRESS) + 3, 20s));
  EXPECT_GT(progress(a).done + progress(b).done, before);
  EXPECT_EQ(LibStopJob(a, 0), LIB_OK);
  EXPECT_EQ(LibStopJob(b, 0), LIB_OK);
  // Each stopped job reports the bytes it received.
  ASSERT_TRUE(sink_.waitForBatches(2, 30s));
  for (const std::string& batch : sink_.batches()) {
    ASSERT_EQ(batch.size(), sizeof(PlatformReportRecord));
    PlatformReportRecord record;
    std::memcpy(&record, batch.data(), sizeof record);
    EXPECT_GT(ReportRecordReceived(record), 0);
  }
}

TEST_F(DirectRouteTest, FinalisingDuringADownloadEndsItWithoutAnotherRequest) {
  Nginx nginx;
  nginx.addServerDirectives("location /slow/ { limit_rate 32k; }");
  writePatternFile(nginx.root() + "/slow/c.bin", 4 << 20, 10);
  ASSERT_TRUE(nginx.start());
  initialise();
  const LibJobHandle job = newJob("job-c");
  ASSERT_EQ(LibAddFile(job, nginx.httpUrl("/slow/c.bin").c_str(), downloads_.str().c_str(), nullptr, 4 << 20, 0),
            LIB_OK);
  ASSERT_EQ(LibStartJob(job, 1), LIB_OK);
  ASSERT_TRUE(waitForEvent(job, LIB_EVENT_JOB_PROGRESS));
  EXPECT_EQ(LibFinalize(), LIB_OK);
  // nginx logs the request once its connection is gone; the connection that the
  // shutdown closed is not tried again.
  testsupport::waitFor([&] { return nginx.accessLog().find("/slow/c.bin HTTP") != std::string::npos; }, 20s);
  const std::string log = nginx.accessLog();
  size_t requests = 0;
  for (size_t at = log.find("/slow/c.bin HTTP"); at != std::string::npos; at = log.find("/slow/c.bin HTTP", at + 1)) {
    ++requests;
  }
  EXPECT_EQ(requests, 1u);
  EXPECT_EQ(events(job, LIB_EVENT_JOB_NOTICE), 0);
}

TEST_F(DirectRouteTest, ASmallFileSystemFailsTheSizeCheckOrFillsUpWithoutCountingTwice) {
  testsupport::SmallFileSystem small(2);
  if (!small.available()) GTEST_SKIP() << "mounting a small file system needs root";
  Nginx nginx;
  writePatternFile(nginx.root() + "/four.bin", 4 << 20, 9);
  ASSERT_TRUE(nginx.start());
  initialise();
  const std::string url = nginx.httpUrl("/four.bin");

  // Of unknown size: the size check finds it larger than the free space.
  const LibJobHandle measured = newJob("measured");
  Notice refused{};
  ASSERT_NO_FATAL_FAILURE(startForOneNotice(measured, url, small.str(), -1, &refused));
  EXPECT_EQ(refused.code, LIB_NOTICE_DISK_FULL);
  EXPECT_EQ(refused.text, url);
  EXPECT_TRUE(std::filesystem::is_empty(small.str()));
  // The route let the job go.
  EXPECT_EQ(LibStopJob(measured, 0), LIB_ERR_FAILED);

  // Of known size: the disk fills up during the download.
  const LibJobHandle known = newJob("known");
  Notice full{};
  ASSERT_NO_FATAL_FAILURE(startForOneNotice(known, url, small.str(), 4 << 20, &full));
  EXPECT_EQ(full.code, LIB_NOTICE_DISK_FULL);
  EXPECT_EQ(full.text, url);
  // The text stays the URL (the code says why); the service log says it whole.
  const std::vector<std::string> lines = libtest::libraryLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Download Failed : " + url + ": disk full"), 1);
  const int64_t onDisk = sys::fileSize(small.file("four.bin"));
  EXPECT_GT(onDisk, 0);
  EXPECT_EQ(progress(known).done, onDisk);
  EXPECT_EQ(events(known, LIB_EVENT_JOB_FINISHED), 0);
  EXPECT_EQ(LibStopJob(known, 0), LIB_OK);
  ASSERT_TRUE(sink_.waitForBatches(1, 30s));
  PlatformReportRecord record;
  std::memcpy(&record, sink_.batches().front().data(), sizeof record);
  EXPECT_EQ(ReportRecordReceived(record), onDisk);
  // The file is closed before the file system goes.
  EXPECT_EQ(LibDeleteJob(known), LIB_OK);
}

TEST_F(DirectRouteTest, ARelayThatRefusesOrNeverAnswersCostsTheJobsNothing) {
  Nginx nginx;
  writePatternFile(nginx.root() + "/r.bin", 300000, 12);
  ASSERT_TRUE(nginx.start());
  // One relay refuses connections; the other is accepted by the kernel but never
  // read or answered.
  const sys::SocketAddress refused = testsupport::closedLoopbackPort();
  testsupport::LoopbackListener silent;
  initialise();
  int round = 0;
  for (const sys::SocketAddress& relay : {refused, silent.address()}) {
    SCOPED_TRACE(round);
    utSetSetting(utSetting::RelayHost, "127.0.0.1:" + std::to_string(relay.port));
    const std::string folder = downloads_.str() + "/" + std::to_string(++round);
    const LibJobHandle job = newJob(("relay-" + std::to_string(round)).c_str());
    ASSERT_EQ(LibAddFile(job, nginx.httpUrl("/r.bin").c_str(), folder.c_str(), nullptr, -1, 0), LIB_OK);
    ASSERT_EQ(LibStartJob(job, 1), LIB_OK);
    ASSERT_TRUE(waitForEvent(job, LIB_EVENT_JOB_FINISHED, 1, 60s));
    JobFinishInfo finish{};
    ASSERT_EQ(LibGetJobFinish(job, &finish), LIB_OK);
    EXPECT_EQ(finish.result, 0);
    EXPECT_EQ(finish.filesDone, 1);
    EXPECT_TRUE(popNotices(job).empty());
    EXPECT_EQ(fileDigest(folder + "/r.bin"), fileDigest(nginx.root() + "/r.bin"));
  }
  EXPECT_EQ(sink_.connectionsAccepted(), 0);
}

TEST_F(DirectRouteTest, AnEmptyFileIsMeasuredCreatedEmptyAndCountsAsComplete) {
  // The size check reads Content-Length 0; the download's "bytes=0-" gets 416.
  Nginx nginx;
  writePatternFile(nginx.root() + "/empty.bin", 0, 1);
  writePatternFile(nginx.root() + "/after.bin", 100000, 22);
  ASSERT_TRUE(nginx.start());
  initialise();
  const std::string folder = downloads_.str() + "/empty";
  const LibJobHandle job = newJob("empty");
  ASSERT_EQ(LibAddFile(job, nginx.httpUrl("/empty.bin").c_str(), folder.c_str(), nullptr, -1, 0), LIB_OK);
  ASSERT_EQ(LibAddFile(job, nginx.httpUrl("/after.bin").c_str(), folder.c_str(), nullptr, -1, 0), LIB_OK);
  ASSERT_EQ(LibStartJob(job, 1), LIB_OK);
  ASSERT_TRUE(window_.waitFor(
      [&](const std::vector<Posted>& posted) {
        return countEvents(posted, job, LIB_EVENT_JOB_FINISHED) + countEvents(posted, job, LIB_EVENT_JOB_NOTICE) > 0;
      },
      60s));
  EXPECT_TRUE(popNotices(job).empty());
  ASSERT_EQ(events(job, LIB_EVENT_JOB_FINISHED), 1);
  JobFinishInfo finish{};
  ASSERT_EQ(LibGetJobFinish(job, &finish), LIB_OK);
  EXPECT_EQ(finish.result, 0);
  EXPECT_EQ(finish.filesDone, 2);
  EXPECT_EQ(sys::fileSize(folder + "/empty.bin"), 0);
  EXPECT_EQ(fileDigest(folder + "/after.bin"), fileDigest(nginx.root() + "/after.bin"));
}

TEST_F(DirectRouteTest, WhatOthersPutUnderAFilesNameLeadsNoDownloadOutsideTheFolder) {
  using testsupport::Planted;
  Nginx nginx;
  writePatternFile(nginx.root() + "/p.bin", 500000, 21);
  ASSERT_TRUE(nginx.start());
  initialise();
  const std::string url = nginx.httpUrl("/p.bin");
  struct Case {
    const char* what;
    Planted planted;
    bool arrives;
  };
  const Case cases[] = {
      {"a hard link to a file outside is replaced", Planted::HardLinkToOutsideFile, true},
      {"a symbolic link to a file outside fails the job", Planted::LinkToOutsideFile, false},
      {"a FIFO fails the job at once", Planted::Fifo, false},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::OutsideFolder outside;
    const std::string folder = downloads_.str() + "/" + std::to_string(++round);
    std::filesystem::create_directories(folder);
    outside.plant(c.planted, folder + "/p.bin");
    const LibJobHandle job = newJob(("planted-" + std::to_string(round)).c_str());
    ASSERT_EQ(LibAddFile(job, url.c_str(), folder.c_str(), nullptr, -1, 0), LIB_OK);
    ASSERT_EQ(LibStartJob(job, 1), LIB_OK);
    if (c.arrives) {
      ASSERT_TRUE(waitForEvent(job, LIB_EVENT_JOB_FINISHED, 1, 60s));
      JobFinishInfo finish{};
      ASSERT_EQ(LibGetJobFinish(job, &finish), LIB_OK);
      EXPECT_EQ(finish.result, 0);
      EXPECT_EQ(fileDigest(folder + "/p.bin"), fileDigest(nginx.root() + "/p.bin"));
      EXPECT_TRUE(popNotices(job).empty());
    } else {
      ASSERT_TRUE(waitForEvent(job, LIB_EVENT_JOB_NOTICE, 1, 60s));
      const std::vector<Notice> notices = popNotices(job);
      ASSERT_EQ(notices.size(), 1u);
      EXPECT_EQ(notices[0].code, LIB_NOTICE_JOB_FAILED);
      EXPECT_EQ(notices[0].text, url + ": local file \"" + folder + "/p.bin\" cannot be written, not a regular file");
      EXPECT_EQ(LibStopJob(job, 0), LIB_OK);
    }
    outside.expectUntouched();
  }
}

TEST_F(DirectRouteTest, ARedirectFromHttpsToHttpIsRefusedByTheSizeCheckAndTheDownload) {
  TestCertificates certificates;
  ASSERT_TRUE(certificates.ok());
  certificates.trustOnly();
  // The plain server the redirect points at is never asked.
  directtest::ScriptedHttpPeer plain([](const directtest::ScriptedHttpPeer::Request&, int) {
    directtest::ScriptedHttpPeer::Reply reply;
    reply.body = "replaced";
    return reply;
  });
  Nginx nginx;
  nginx.addSite({"localhost", certificates.issue({"localhost", "127.0.0.1"})});
  nginx.addServerDirectives("location = /setup.exe { return 302 " + plain.url("/setup.exe") + "; }");
  ASSERT_TRUE(nginx.start());
  initialise();
  const std::string url = nginx.httpsUrl("/setup.exe");
  for (const int64_t size : {int64_t{8}, int64_t{-1}}) {
    SCOPED_TRACE(size < 0 ? "measured by the size check" : "size known, straight to the download");
    const LibJobHandle job = newJob(size < 0 ? "measured" : "known");
    ASSERT_EQ(LibAddFile(job, url.c_str(), downloads_.str().c_str(), "setup.exe", size, 0), LIB_OK);
    ASSERT_EQ(LibStartJob(job, 1), LIB_OK);
    ASSERT_TRUE(waitForEvent(job, LIB_EVENT_JOB_NOTICE, 1, 60s)) << nginx.errorLog();
    const std::vector<Notice> notices = popNotices(job);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].code, LIB_NOTICE_JOB_FAILED);
    // A failed download stays with the route until the host stops it.
    LibStopJob(job, 0);
  }
  EXPECT_EQ(plain.requests().size(), 0u);
  const std::vector<std::string> lines = libtest::libraryLines();
  // Three refused requests of the size check, three of the download.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Redirect Leaving Https Refused : " + url), 6);
}

TEST_F(DirectRouteTest, AFileReplacedOnTheServerBetweenTwoRequestsArrivesAsTheNewVersion) {
  // The first 64 KiB come at once and the rest slowly, so the file can be
  // replaced and the connection dropped while the first request runs.
  Nginx nginx;
  nginx.addServerDirectives("location /slow/ { limit_rate_after 64k; limit_rate 16k; }");
  constexpr int64_t kSize = 96 << 10;
  const std::string served = nginx.root() + "/slow/f.bin";
  writePatternFile(served, kSize, 31);
  ASSERT_TRUE(nginx.start());
  initialise();
  const std::string local = downloads_.file("f.bin");
  const LibJobHandle job = newJob("replaced");
  ASSERT_EQ(LibAddFile(job, nginx.httpUrl("/slow/f.bin").c_str(), downloads_.str().c_str(), nullptr, kSize, 0), LIB_OK);
  ASSERT_EQ(LibStartJob(job, 1), LIB_OK);
  ASSERT_TRUE(testsupport::waitFor([&] { return sys::fileSize(local) >= (64 << 10); }, 30s));

  // Another version of the same size under the name, a minute newer: nginx's
  // ETag and Last-Modified both change. The running answer keeps the old one.
  const std::string next = nginx.root() + "/slow/next.bin";
  writePatternFile(next, kSize, 32);
  std::filesystem::last_write_time(next, std::filesystem::last_write_time(served) + 60s);
  std::filesystem::rename(next, served);
  cpCQoS::Instance()->CloseAll();

  ASSERT_TRUE(waitForEvent(job, LIB_EVENT_JOB_FINISHED, 1, 60s)) << nginx.errorLog();
  EXPECT_TRUE(popNotices(job).empty());
  EXPECT_EQ(fileDigest(local), fileDigest(served));
  // The resumed request was answered with the whole new file.
  const std::string log = nginx.accessLog();
  EXPECT_NE(log.find("/slow/f.bin HTTP/1.1\" 206 "), std::string::npos) << log;
  EXPECT_NE(log.find("/slow/f.bin HTTP/1.1\" 200 "), std::string::npos) << log;
}

TEST_F(DirectRouteTest, ADownloadLargerThanTheSizeCheckMeasuredFailsTheJobAndWritesNothingPastIt) {
  // The size check is told 100000 bytes; the download brings 5 MB.
  const std::string big(5 << 20, 'x');
  directtest::ScriptedHttpPeer peer([&](const directtest::ScriptedHttpPeer::Request& request, int) {
    directtest::ScriptedHttpPeer::Reply reply;
    reply.body = request.rangeStart < 0 ? big.substr(0, 100000) : big;
    return reply;
  });
  initialise();
  const std::string url = peer.url("/setup.exe");
  const LibJobHandle job = newJob("lying");
  Notice notice{};
  ASSERT_NO_FATAL_FAILURE(startForOneNotice(job, url, downloads_.str(), -1, &notice));
  EXPECT_EQ(notice.code, LIB_NOTICE_JOB_FAILED);
  EXPECT_EQ(notice.text.rfind(url + ": larger than announced, ", 0), 0u) << notice.text;
  EXPECT_EQ(events(job, LIB_EVENT_JOB_FINISHED), 0);
  EXPECT_EQ(sys::fileSize(downloads_.file("setup.exe")), 0);
  // The size check's request, the metainfo's (this peer serves no metainfo, so
  // the file is taken as it comes) and the download's one.
  ASSERT_EQ(peer.requests().size(), 3u);
  EXPECT_EQ(peer.requests()[1].path, "/setup.exe.torrent");
  EXPECT_EQ(LibStopJob(job, 0), LIB_OK);
}

TEST_F(DirectRouteTest, AFileNameThatIsNotAFileIsRefusedWithAReason) {
  initialise();
  const LibJobHandle job = newJob("names");
  // No name given and none in the URL: the folder itself would be opened.
  const std::string url = "http://127.0.0.1:1/dir/";
  Notice notice{};
  ASSERT_NO_FATAL_FAILURE(startForOneNotice(job, url, downloads_.str(), 10, &notice, 30s));
  EXPECT_EQ(notice.code, LIB_NOTICE_JOB_FAILED);
  EXPECT_EQ(notice.text, url + ": local file name \"\" refused, the name is empty");
  const std::vector<std::string> lines = libtest::libraryLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Local FileName Refused() : " + url), lines.end());
  EXPECT_EQ(LibStopJob(job, 0), LIB_OK);
  EXPECT_EQ(sink_.connectionsAccepted(), 0);
}

}  // namespace

// A failed file is told once, on one line "<URL>: <why>": as the notice's text
// and in the service log, whether the download or the size check found it.
TEST_F(DirectRouteTest, AFailedFileIsToldOnceOnOneLineWithItsUrlAndWhy) {
  TestCertificates certificates;
  ASSERT_TRUE(certificates.ok());
  certificates.trustOnly();
  Nginx nginx;
  nginx.addSite({"localhost", certificates.issue({"another.test"})});
  writePatternFile(nginx.root() + "/present.bin", 1000, 3);
  ASSERT_TRUE(nginx.start());
  // Connections are taken in by the backlog and never answered.
  testsupport::LoopbackListener stalled;
  const std::string refused = "http://127.0.0.1:" + std::to_string(testsupport::closedLoopbackPort().port);
  const std::string silent = "http://127.0.0.1:" + std::to_string(stalled.address().port);
  // IPv4 literals resolve to themselves; other names have no address.
  cpSetHostResolverForTesting([](const std::string& host, std::vector<uint32_t>& out) {
    uint32_t address = 0;
    if (!sys::parseIPv4(host, &address)) return false;
    out.push_back(address);
    return true;
  });
  initialise();

  struct Case {
    const char* what;
    std::string url;
    const char* name;
    int64_t size;       // -1: measured by the size check
    std::string why;    // the line's end after "<URL>: "; a prefix when certificate
    bool prefix = false;
  };
  const std::vector<Case> cases = {
      {"not found", nginx.httpUrl("/missing.bin"), "a.bin", 10, "HTTP 404"},
      {"not found by the size check", nginx.httpUrl("/missing.bin"), "b.bin", -1, "HTTP 404"},
      {"a refused connection", refused + "/c.bin", "c.bin", 10, "connection refused"},
      {"a refused connection at the size check", refused + "/d.bin", "d.bin", -1, "connection refused"},
      {"a certificate for another name", nginx.httpsUrl("/present.bin"), "e.bin", 1000, "certificate problem: ", true},
      {"a certificate for another name at the size check", nginx.httpsUrl("/present.bin"), "f.bin", -1,
       "certificate problem: ", true},
      {"a host without address", "http://nowhere.test/g.bin", "g.bin", 10, "host not found: nowhere.test"},
      {"a stalled peer", silent + "/h.bin", "h.bin", 10, "nothing received for 3 s"},
      {"a name that leaves the folder", nginx.httpUrl("/present.bin"), "..", 1000,
       "local file name \"..\" refused, the name does not stay inside the folder"},
  };
  std::vector<LibJobHandle> jobs;
  for (const Case& c : cases) {
    const LibJobHandle job = newJob(c.name);
    ASSERT_EQ(LibAddFile(job, c.url.c_str(), downloads_.str().c_str(), c.name, c.size, 0), LIB_OK) << c.what;
    ASSERT_EQ(LibStartJob(job, 1), LIB_OK) << c.what;
    jobs.push_back(job);
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(waitForEvent(jobs[i], LIB_EVENT_JOB_NOTICE, 1, 120s));
    const std::vector<Notice> notices = popNotices(jobs[i]);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].code, LIB_NOTICE_JOB_FAILED);
    const std::string& text = notices[0].text;
    if (c.prefix) {
      EXPECT_EQ(text.rfind(c.url + ": " + c.why, 0), 0u) << text;
      EXPECT_GT(text.size(), c.url.size() + 2 + c.why.size()) << "OpenSSL's words are missing";
    } else {
      EXPECT_EQ(text, c.url + ": " + c.why);
    }
    EXPECT_EQ(text.find('\n'), std::string::npos);
    const std::string logged = std::string(c.size < 0 ? "FileSizeCheck Failed : " : "Download Failed : ") + text;
    const std::vector<std::string> lines = libtest::libraryLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), logged), 1) << logged;
    LibStopJob(jobs[i], 0);
  }
}

// ---- Resuming in a later run ------------------------------------------------------

// Body bytes nginx logged for requests of path after the first `from` characters
// of its access log, and how many of those requests had the status.
struct Served {
  int64_t bytes = 0;
  int requests = 0;
  int whole = 0;  // answered 200
  int64_t rangedBytes = 0;  // of the answers 206
};
Served servedSince(const std::string& log, size_t from, const std::string& path) {
  Served served;
  for (size_t at = log.find(path + " HTTP/1.1\" ", from); at != std::string::npos;
       at = log.find(path + " HTTP/1.1\" ", at + 1)) {
    int status = 0;
    long long bytes = 0;
    if (std::sscanf(log.c_str() + at + path.size() + 11, "%d %lld", &status, &bytes) != 2) continue;
    ++served.requests;
    served.bytes += bytes;
    if (status == 200) ++served.whole;
    if (status == 206) served.rangedBytes += bytes;
  }
  return served;
}

class DirectResumeTest : public DirectRouteTest {
 protected:
  static constexpr int64_t kSize = 1 << 20;
  static constexpr int64_t kFirstPart = 256 << 10;

  // nginx serves /resume/ at full speed for its first 256 KiB and slowly after,
  // unless the flag file "fast" is in its root.
  void SetUp() override {
    DirectRouteTest::SetUp();
    nginx_.addServerDirectives("location /resume/ { limit_rate_after 256k; limit_rate 32k; if (-f " + nginx_.root() +
                               "/fast) { set $limit_rate 0; } }");
    writePatternFile(served(), kSize, 41);
    ASSERT_TRUE(nginx_.start());
  }

  std::string served() const { return nginx_.root() + "/resume/r.bin"; }
  std::string local() const { return downloads_.file("r.bin"); }

  // A first run that the host ends (the library finalised) once part of the
  // file is on disk; returns once nginx has logged its request.
  void runFirstPart() {
    initialise();
    const LibJobHandle job = newJob(key_.c_str());
    ASSERT_EQ(LibAddFile(job, nginx_.httpUrl("/resume/r.bin").c_str(), downloads_.str().c_str(), nullptr, kSize, 0),
              LIB_OK);
    ASSERT_EQ(LibStartJob(job, 1), LIB_OK);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (sys::fileSize(local()) < kFirstPart && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_GE(sys::fileSize(local()), kFirstPart);
    EXPECT_EQ(LibFinalize(), LIB_OK);
    while (servedSince(nginx_.accessLog(), 0, "/resume/r.bin").requests == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    testsupport::writeAll(nginx_.root() + "/fast", "");
  }

  // A later run of the same job: answers the resume question (when asked) and
  // waits for the end. *asked says whether it was asked.
  void runAgain(QueueWindow* window, bool resume, bool* asked) {
    ASSERT_EQ(LibInitialize(window, nullptr, nullptr), LIB_OK);
    LibJobHandle job = 0;
    ASSERT_EQ(LibCreateJob(&job, "QDX", key_.c_str()), LIB_OK);
    ASSERT_EQ(LibAddFile(job, nginx_.httpUrl("/resume/r.bin").c_str(), downloads_.str().c_str(), nullptr, kSize, 0),
              LIB_OK);
    ASSERT_EQ(LibStartJob(job, 1), LIB_OK);
    const auto happened = [&](int event) {
      return [=](const std::vector<Posted>& posted) { return countEvents(posted, job, event) > 0; };
    };
    ASSERT_TRUE(window->waitFor(
        [&](const std::vector<Posted>& posted) {
          return happened(LIB_EVENT_ASK_RESUME)(posted) || happened(LIB_EVENT_JOB_FINISHED)(posted);
        },
        60s));
    *asked = countEvents(window->snapshot(), job, LIB_EVENT_ASK_RESUME) > 0;
    if (*asked) {
      ASSERT_EQ(LibAnswerResume(job, resume ? 1 : 0, 1), LIB_OK);
    }
    ASSERT_TRUE(window->waitFor(happened(LIB_EVENT_JOB_FINISHED), 60s)) << nginx_.errorLog();
    EXPECT_TRUE(popNotices(job).empty());
    EXPECT_EQ(LibFinalize(), LIB_OK);
  }

  Nginx nginx_;
  std::string key_ = "resume-key";
};

TEST_F(DirectResumeTest, AStoppedJobContinuesInTheNextRunWithOnlyTheMissingBytes) {
  ASSERT_NO_FATAL_FAILURE(runFirstPart());
  const int64_t kept = sys::fileSize(local());
  const size_t mark = nginx_.accessLog().size();

  QueueWindow second;
  bool asked = false;
  ASSERT_NO_FATAL_FAILURE(runAgain(&second, true, &asked));
  EXPECT_TRUE(asked);
  EXPECT_EQ(fileDigest(local()), fileDigest(served()));
  const Served resumed = servedSince(nginx_.accessLog(), mark, "/resume/r.bin");
  EXPECT_EQ(resumed.bytes, kSize - kept) << nginx_.accessLog();
  EXPECT_EQ(resumed.whole, 0);

  // A run over the complete file asks again and fetches nothing.
  const size_t done = nginx_.accessLog().size();
  QueueWindow third;
  ASSERT_NO_FATAL_FAILURE(runAgain(&third, true, &asked));
  EXPECT_TRUE(asked);
  std::this_thread::sleep_for(200ms);  // nginx would have logged a request by now
  EXPECT_EQ(servedSince(nginx_.accessLog(), done, "/resume/r.bin").requests, 0) << nginx_.accessLog();
  EXPECT_EQ(fileDigest(local()), fileDigest(served()));
}

TEST_F(DirectResumeTest, JobsWhoseKeysShareTheirFirst32CharactersKeepRecordsOfTheirOwn) {
  const std::string common = "/home/player/Games/Orbeth/version-2026/";
  key_ = common + "a";
  ASSERT_NO_FATAL_FAILURE(runFirstPart());
  const int64_t kept = sys::fileSize(local());

  // Another job, its key alike well past the 32nd character, runs to its end.
  testsupport::TempDir elsewhere;
  QueueWindow window;
  ASSERT_EQ(LibInitialize(&window, nullptr, nullptr), LIB_OK);
  LibJobHandle other = 0;
  ASSERT_EQ(LibCreateJob(&other, "QDX", (common + "b").c_str()), LIB_OK);
  ASSERT_EQ(LibAddFile(other, nginx_.httpUrl("/resume/r.bin").c_str(), elsewhere.str().c_str(), nullptr, kSize, 0),
            LIB_OK);
  ASSERT_EQ(LibStartJob(other, 1), LIB_OK);
  ASSERT_TRUE(window.waitFor(
      [&](const std::vector<Posted>& posted) { return countEvents(posted, other, LIB_EVENT_JOB_FINISHED) > 0; }, 60s));
  EXPECT_EQ(LibFinalize(), LIB_OK);

  // The first job's record is still its own.
  const size_t mark = nginx_.accessLog().size();
  QueueWindow again;
  bool asked = false;
  ASSERT_NO_FATAL_FAILURE(runAgain(&again, true, &asked));
  EXPECT_TRUE(asked);
  EXPECT_EQ(fileDigest(local()), fileDigest(served()));
  testsupport::waitFor(
      [&] { return servedSince(nginx_.accessLog(), mark, "/resume/r.bin").bytes >= kSize - kept; }, 10s);
  EXPECT_EQ(servedSince(nginx_.accessLog(), mark, "/resume/r.bin").bytes, kSize - kept) << nginx_.accessLog();
}

TEST_F(DirectResumeTest, ChangesBetweenTheRunsStartTheFileAnewAndLeaveOthersFilesAlone) {
  ASSERT_NO_FATAL_FAILURE(runFirstPart());
  const int64_t kept = sys::fileSize(local());
  testsupport::TempDir elsewhere;
  const std::string outside = elsewhere.file("other.bin");

  const struct {
    const char* what;
    std::function<void()> betweenRuns;
    bool resume;
    bool restarts;  // the whole file is fetched again
  } cases[] = {
      {"the player declines to resume", [] {}, false, true},
      {"the file changed on the server",
       [&] {
         const std::string next = nginx_.root() + "/resume/next.bin";
         writePatternFile(next, kSize, 42);
         std::filesystem::last_write_time(next, std::filesystem::last_write_time(served()) + 60s);
         std::filesystem::rename(next, served());
       },
       true, true},
      {"another file, linked from outside, was put under the name",
       [&] {
         std::filesystem::copy_file(local(), outside, std::filesystem::copy_options::overwrite_existing);
         std::filesystem::remove(local());
         std::filesystem::create_hard_link(outside, local());
       },
       true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row starts from the first run's part file.
    std::filesystem::resize_file(local(), kept);
    c.betweenRuns();
    const std::string outsideBefore = sys::fileExists(outside) ? fileDigest(outside) : "";
    const size_t mark = nginx_.accessLog().size();
    QueueWindow again;
    bool asked = false;
    ASSERT_NO_FATAL_FAILURE(runAgain(&again, c.resume, &asked));
    EXPECT_TRUE(asked);
    EXPECT_EQ(fileDigest(local()), fileDigest(served()));
    // nginx logs a request once it sent the answer, which may be after the job saw it end.
    if (c.restarts) {
      testsupport::waitFor([&] { return servedSince(nginx_.accessLog(), mark, "/resume/r.bin").bytes >= kSize; }, 10s);
    }
    const Served fetched = servedSince(nginx_.accessLog(), mark, "/resume/r.bin");
    if (c.restarts) {
      EXPECT_EQ(fetched.bytes, kSize) << nginx_.accessLog();
    }
    if (!outsideBefore.empty()) {
      EXPECT_EQ(fileDigest(outside), outsideBefore);
    }
    // The next row continues a part file of the current version again.
    std::filesystem::resize_file(local(), kept);
  }
}

// ---- Checking pieces against the metainfo beside a file --------------------------------

TEST_F(DirectRouteTest, APieceThatFailsItsHashComesFromTheOtherAlternativeOrFailsTheFile) {
  constexpr size_t kPiece = 256 << 10;
  constexpr size_t kFlipped = 2 * kPiece + 1000;
  Nginx nginx;
  writePatternFile(nginx.root() + "/good/p.bin", 4 * kPiece, 51);
  const std::string bytes = testsupport::readAll(nginx.root() + "/good/p.bin");
  std::string damaged = bytes;
  damaged[kFlipped] = static_cast<char>(damaged[kFlipped] ^ 0x20);
  nginx.addFile("bad/p.bin", damaged);
  // Both mirrors name the same version (same length and time: the same ETag),
  // and the metainfo beside the bad one is right.
  std::filesystem::last_write_time(nginx.root() + "/bad/p.bin",
                                   std::filesystem::last_write_time(nginx.root() + "/good/p.bin"));
  nginx.addFile("bad/p.bin.torrent", directtest::metainfoOf("p.bin", bytes, kPiece));
  ASSERT_TRUE(nginx.start());
  initialise();

  // The bad mirror first: its third piece fails and comes from the good one.
  const std::string both = nginx.httpUrl("/bad/p.bin") + "|" + nginx.httpUrl("/good/p.bin");
  testsupport::TempDir first;
  const LibJobHandle job = newJob("pieces");
  ASSERT_EQ(LibAddFile(job, both.c_str(), first.str().c_str(), nullptr, -1, 0), LIB_OK);
  ASSERT_EQ(LibSetJobFileDigests(job), LIB_OK);
  ASSERT_EQ(LibStartJob(job, 1), LIB_OK);
  ASSERT_TRUE(waitForEvent(job, LIB_EVENT_JOB_FINISHED, 1, 60s)) << nginx.errorLog();
  EXPECT_TRUE(popNotices(job).empty());
  EXPECT_TRUE(testsupport::readAll(first.file("p.bin")) == bytes);
  // The digest of what was written, taken as it was written.
  const std::string digest = Sha256Digest::Of(bytes);
  const auto digestOf = [&](LibJobHandle j) {
    char hex[65] = {};
    return LibGetFileSha256(j, first.file("p.bin").c_str(), hex, sizeof hex) == LIB_OK ? std::string(hex) : "none";
  };
  EXPECT_EQ(digestOf(job), digest);
  testsupport::waitFor(
      [&] { return servedSince(nginx.accessLog(), 0, "/good/p.bin").bytes >= static_cast<int64_t>(2 * kPiece); }, 10s);
  std::string log = nginx.accessLog();
  EXPECT_EQ(servedSince(log, 0, "/good/p.bin").bytes, static_cast<int64_t>(2 * kPiece)) << log;
  EXPECT_EQ(servedSince(log, 0, "/good/p.bin").whole, 0) << log;

  // Bytes damaged on disk in the finished file: the next run of the job checks
  // what is there and fetches the damaged pieces alone, each by its range.
  const struct {
    const char* what;
    std::vector<size_t> flipped;
    int64_t fromBad;  // bytes of ranged answers from each mirror
    int64_t fromGood;
  } damages[] = {
      {"a byte in a middle piece", {kPiece + 5}, kPiece, 0},
      {"bytes in the first piece and in the piece the first mirror serves damaged",
       {7, 2 * kPiece + 9},
       2 * kPiece,
       kPiece},
      {"a byte in the last piece", {3 * kPiece + 7}, kPiece, 0},
  };
  for (const auto& d : damages) {
    SCOPED_TRACE(d.what);
    {
      std::fstream local(first.file("p.bin"), std::ios::in | std::ios::out | std::ios::binary);
      for (const size_t at : d.flipped) {
        local.seekp(static_cast<std::streamoff>(at));
        local.put(static_cast<char>(bytes[at] ^ 0x5a));
      }
    }
    const size_t mark = log.size();
    const LibJobHandle again = newJob("pieces");
    ASSERT_EQ(LibAddFile(again, both.c_str(), first.str().c_str(), nullptr, -1, 0), LIB_OK);
    ASSERT_EQ(LibSetJobFileDigests(again), LIB_OK);
    ASSERT_EQ(LibStartJob(again, 1), LIB_OK);
    ASSERT_TRUE(waitForEvent(again, LIB_EVENT_ASK_RESUME, 1, 60s));
    ASSERT_EQ(LibAnswerResume(again, 1, 1), LIB_OK);
    ASSERT_TRUE(waitForEvent(again, LIB_EVENT_JOB_FINISHED, 1, 60s)) << nginx.errorLog();
    EXPECT_TRUE(popNotices(again).empty());
    EXPECT_TRUE(testsupport::readAll(first.file("p.bin")) == bytes);
    EXPECT_EQ(digestOf(again), digest) << "of the repaired file";
    // nginx logs a request once it sent the answer, which may be after the job saw it end.
    testsupport::waitFor(
        [&] {
          const std::string now = nginx.accessLog();
          return servedSince(now, mark, "/bad/p.bin").rangedBytes + servedSince(now, mark, "/good/p.bin").rangedBytes >=
                 d.fromBad + d.fromGood;
        },
        10s);
    log = nginx.accessLog();
    // (The size check's plain GET is the job's other request.)
    EXPECT_EQ(servedSince(log, mark, "/bad/p.bin").rangedBytes, d.fromBad) << log.substr(mark);
    EXPECT_EQ(servedSince(log, mark, "/good/p.bin").rangedBytes, d.fromGood) << log.substr(mark);
    EXPECT_EQ(servedSince(log, mark, "/good/p.bin").whole + servedSince(log, mark, "/bad/p.bin").whole, 1)
        << log.substr(mark);
  }

  // Only the bad mirror: the file fails, saying which piece and why.
  testsupport::TempDir second;
  const LibJobHandle alone = newJob("pieces-alone");
  Notice notice{};
  ASSERT_NO_FATAL_FAILURE(startForOneNotice(alone, nginx.httpUrl("/bad/p.bin"), second.str(), -1, &notice));
  EXPECT_EQ(notice.code, LIB_NOTICE_JOB_FAILED);
  EXPECT_EQ(notice.text, nginx.httpUrl("/bad/p.bin") + ": piece 2 failed its SHA-1 check");
  EXPECT_LE(sys::fileSize(second.file("p.bin")), static_cast<int64_t>(2 * kPiece));
  char hex[65] = {};
  EXPECT_EQ(LibGetFileSha256(alone, second.file("p.bin").c_str(), hex, sizeof hex), LIB_ERR_FAILED)
      << "a file not complete has no digest";
}
