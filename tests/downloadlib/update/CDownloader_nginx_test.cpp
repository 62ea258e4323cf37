/*
 * Runs a CDownloader against a private nginx and judges it by what its owner hears, the library's
 * service log, the requests nginx saw and the engine left installed. A test first publishes or
 * adds its files, then starts the updater with begin(), or with makeDownloader(), AddFile() and
 * StartAll() when no manifest is wanted. The downloader is created, driven and destroyed inside
 * loop_.run. waitForEnd() then waits for the closing "finished" or "failed" entry, after which the
 * results are compared.
 */
#include "downloadlib/update/CDownloader.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/downloadlib/update/SessionTestSupport.h"
#include "tests/downloadlib/update/UpdaterTestSupport.h"

namespace {

using namespace updatertest;
using sessiontest::requestsFor;

// An updater on the worker loop whose engine starter only counts its calls.
class CDownloaderTest : public UpdaterTest {
 protected:
  void TearDown() override {
    // The downloader goes first, on its loop, because the base TearDown takes away the resolver
    // and settings it works with. Its starter also captures this fixture, and events_ is its
    // owner.
    loop_.run([this] { downloader_.reset(); });
    UpdaterTest::TearDown();
  }

  // Creates the downloader without starting it, so that a test can still add files by hand before
  // StartAll().
  void makeDownloader() {
    loop_.run([this] {
      downloader_ = std::make_unique<CDownloader>();
      downloader_->SetOwner(&events_);
      downloader_->SetEngineStarter([this] {
        ++starts_;
        return 1;
      });
    });
  }
  void begin() {
    makeDownloader();
    loop_.run([this] { downloader_->BeginUpdate(); });
  }
  // True for a failed update as well as a finished one, so callers still have to check which entry
  // ended the log; false only when the bound runs out.
  bool waitForEnd(std::chrono::milliseconds bound = 30s) {
    return loop_.waitFor([this] { return events_.ended(); }, bound);
  }
  // Copies the log on the loop, where the test works with the downloader, so the comparison runs
  // on a snapshot.
  std::vector<std::string> events() {
    return loop_.run([this] { return events_.log; });
  }

  DownloaderEvents events_;
  std::unique_ptr<CDownloader> downloader_;
  int starts_ = 0;
};

TEST_F(CDownloaderTest, AnOutdatedEngineIsFetchedVerifiedUnpackedAndStarted) {
  install("1.0.0.1");
  const publisher::Published published = publish("1.0.0.2");
  begin();
  ASSERT_TRUE(waitForEnd());
  const std::string archive = url("QDXDownloadV32-1.0.0.2.zip");
  const int64_t size = static_cast<int64_t>(std::filesystem::file_size(published.archivePath));
  // The whole log is compared: fetching the manifest adds no entry of its own, only the archive
  // reports a size.
  EXPECT_EQ(events(), (std::vector<std::string>{"size " + archive + " " + std::to_string(size), "finished 1 1 1.0.0.2"}));
  // Progress calls are counted, not logged, since their number depends on how the reads were cut.
  EXPECT_GT(loop_.run([this] { return events_.progress; }), 0);
  EXPECT_EQ(starts_, 1);
  EXPECT_EQ(installedVersion(), "1.0.0.2");
  EXPECT_EQ(countLines("Current Version: 1.0.0.1 / New Version: 1.0.0.2"), 1);
  EXPECT_EQ(countLines("Download Completed (URL: " + manifestUrl() + ")(Code: 0)"), 1);
  EXPECT_EQ(countLines("Download Completed (URL: " + archive + ")(Code: 0)"), 1);
}

TEST_F(CDownloaderTest, AManifestThatNamesNothingToUpdateLeadsStraightToFinish) {
  install("1.0.0.2");
  publish("1.0.0.2");
  begin();
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(events(), (std::vector<std::string>{"finished 1 1 1.0.0.2"}));
  EXPECT_EQ(countLines("Update File (Count: 0)"), 1);
  // With 0 expected, requestsFor is content with its first look at the access log and does not
  // wait for more lines.
  EXPECT_EQ(requestsFor(nginx(), "/" + folder_ + "/QDXDownloadV32-1.0.0.2.zip", 0), 0);
}

TEST_F(CDownloaderTest, TwoArchivesDownloadAtOnceAndFinishFollowsTheLast) {
  const std::string target = scratch_.file("unpacked") + "/";
  std::vector<std::string> archives;
  for (const char* name : {"a", "b"}) {
    const std::string zip = *publisher::MakeArchive(publisher::ArchiveFormat::Zip, {{name, std::string(300000, *name)}});
    // nginx() gives a const reference, so adding a file goes through the suite's pointer.
    testsupport::Nginx& server = *nginx_;
    server.addFile(folder_ + "/" + name + ".zip", zip);
    archives.push_back(zip);
  }
  makeDownloader();
  loop_.run([&] {
    for (const char* name : {"a", "b"}) {
      // The letter selects the archive: 'a' - 'a' is 0 and 'b' - 'a' is 1, the order in which they
      // were pushed.
      const std::string& zip = archives[name[0] - 'a'];
      // Signed with the suite's private key, whose public half SetUp put into the settings.
      const std::string signature =
          publisher::Sign(std::span(reinterpret_cast<const uint8_t*>(zip.data()), zip.size()), keys_.privateKey);
      downloader_->Files().AddFile(url(std::string(name) + ".zip").c_str(), nullptr, name, target.c_str(),
                                   signature.c_str());
    }
    // Starting and counting share one task on the loop, so the count is taken before the test
    // gives the loop back.
    downloader_->StartAll();
    // Both exchanges run before either has ended.
    EXPECT_EQ(downloader_->SessionCount(), 2u);
  });
  ASSERT_TRUE(waitForEnd());
  // The version is empty because the files were added by hand and no manifest named one.
  EXPECT_EQ(events().back(), "finished 1 1 ");
  EXPECT_EQ(testsupport::readAll(target + "a"), std::string(300000, 'a'));
  EXPECT_EQ(testsupport::readAll(target + "b"), std::string(300000, 'b'));
  // Two archives still lead to a single engine start.
  EXPECT_EQ(starts_, 1);
}

TEST_F(CDownloaderTest, AnArchiveThatCannotBeUnpackedEndsTheUpdate) {
  const std::string notAnArchive = "signed, but no zip archive";
  nginx_->addFile(folder_ + "/broken.zip", notAnArchive);
  makeDownloader();
  loop_.run([&] {
    // The signature matches the served bytes, so the update gets past that check and fails only at
    // unpacking.
    const std::string signature = publisher::Sign(
        std::span(reinterpret_cast<const uint8_t*>(notAnArchive.data()), notAnArchive.size()), keys_.privateKey);
    downloader_->Files().AddFile(url("broken.zip").c_str(), nullptr, "e", scratch_.file("unpacked/").c_str(),
                                 signature.c_str());
    downloader_->StartAll();
  });
  ASSERT_TRUE(waitForEnd());
  // A failed unpacking is reported as "failed 1", unlike a failed download, which ends in
  // "finished 1 0".
  EXPECT_EQ(events(), (std::vector<std::string>{"size " + url("broken.zip") + " " +
                                                    std::to_string(notAnArchive.size()),
                                                "failed 1"}));
  EXPECT_EQ(countLines("엔진 다운로드 실패 result : 5"), 1);
  EXPECT_EQ(starts_, 0);
}

TEST_F(CDownloaderTest, ADamagedArchiveIsFetchedAgainAndTheUpdateFails) {
  install("1.0.0.1");
  const publisher::Published published = publish("1.0.0.2");
  // The hash list of other bytes: every copy of the archive fails its check.
  std::string damaged = testsupport::readAll(published.hashPath);
  // XOR with a nonzero value is certain to change the byte, whatever it was.
  damaged[3] = static_cast<char>(damaged[3] ^ 0x55);
  testsupport::writeAll(published.hashPath, damaged);
  begin();
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(events().back(), "finished 1 0 1.0.0.2");
  const std::string archive = "/" + folder_ + "/QDXDownloadV32-1.0.0.2.zip";
  // Passing the expected count makes requestsFor wait for lines nginx writes after its answers;
  // the equality then also catches a surplus request.
  EXPECT_EQ(requestsFor(nginx(), archive, CDownloadFile::kAttempts), CDownloadFile::kAttempts);
  EXPECT_EQ(countLines("Download Completed (URL: " + url("QDXDownloadV32-1.0.0.2.zip") + ")(Code: 4)"),
            CDownloadFile::kAttempts);
  EXPECT_EQ(installedVersion(), "1.0.0.1");
}

TEST_F(CDownloaderTest, AnUnreachableHostWithAConnectionSpendsTheAttempts) {
  // A port nobody listens on: every connect is refused at once.
  utSetSetting(utSetting::UpdateManifestUrl, "http://127.0.0.1:" + std::to_string(testsupport::Nginx::freePort()) +
                                                 "/tavrel/qdxdownload_updater.xml");
  begin();
  ASSERT_TRUE(waitForEnd());
  // SetUp reports the machine as connected, so the refusals use up the attempts instead of leading
  // to "waiting". The version is empty as no manifest arrived.
  EXPECT_EQ(events(), (std::vector<std::string>{"finished 1 0 "}));
  EXPECT_EQ(countLines("Session Error", true), CDownloadFile::kAttempts);
}

TEST_F(CDownloaderTest, WithoutAConnectionItWaitsForTheNetworkAndResumes) {
  install("1.0.0.1");
  publish("1.0.0.2");
  setOnline(false);
  begin();
  ASSERT_TRUE(loop_.waitFor([this] { return !events_.log.empty(); }));
  EXPECT_EQ(events(), (std::vector<std::string>{"waiting"}));
  // Attempts go on every second without being counted.
  const int beyondTheBudget = CDownloadFile::kAttempts + 1;
  ASSERT_TRUE(libtest::waitForLibraryLine("Session Error (URL: " + manifestUrl() + ")(Code: 7)"));
  ASSERT_TRUE(loop_.waitFor([&] { return countLines("Session Error", true) >= beyondTheBudget; }, 30s));
  // The repeated failures add neither a second "waiting" nor an end.
  EXPECT_EQ(events(), (std::vector<std::string>{"waiting"}));

  setOnline(true);
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(events().back(), "finished 1 1 1.0.0.2");
  EXPECT_EQ(installedVersion(), "1.0.0.2");
}

}  // namespace
