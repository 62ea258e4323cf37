/*
 * Runs the launcher from MakeEngineLauncher against updates the fixture publishes and judges it by
 * four traces: the events its listener hears, the library's log lines, the report the started
 * engine writes, and what lies in the engine folder. A test puts engine, update and settings in
 * place first, then calls launch(), waits for a closing event or for the launcher's destruction,
 * and checks the traces. While a launcher may be alive, its pointer and the event log are read
 * through loop_.run or loop_.waitFor, since reports arrive on that loop. Table tests call
 * nextRound() before each case so that no trace of one case counts in the next.
 */
#include "downloadlib/engine/CEngineLauncher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>

#include "ndx/nodrixqos/platform/cpCTimerManager.h"
#include "tests/downloadlib/update/UpdaterTestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace updatertest;

// What the engine route hears, as text; it may destroy the launcher from
// inside the call named by destroyOn, as the route does.
struct LauncherEvents : ILauncherEventListener {
  std::vector<std::string> log;
  // Set by launch() to the fixture's launcher_. The listener lives in the fixture, not in the
  // launcher, so it stays valid after it has reset this pointer from inside a report.
  std::unique_ptr<IEngineLauncher>* owner = nullptr;
  // Either a text that note() logs, such as "size", or "progress", which is never logged and is
  // checked on its own. nextRound() leaves it as it is, so a table test sets it again in each
  // round.
  std::string destroyOn;

  void OnLauncherFileSize(const char*, int64_t) override { note("size"); }
  // Progress is counted, not logged: the tests compare the log as a whole, and the number of
  // progress calls must not decide the result.
  void OnLauncherFileProgress(const char*, int64_t) override {
    ++progress;
    if (destroyOn == "progress" && owner) owner->reset();
  }
  void OnEngineReady() override { note("ready"); }
  void OnEngineUpdateFailed() override { note("update failed"); }
  void OnLauncherWaitingForNetwork() override { note("waiting"); }
  void OnLauncherFailed(int kind) override { note("failed " + std::to_string(kind)); }

  // Only the last event counts. The rfind call tests for a prefix, so "failed 3" matches whatever
  // its number; "update failed" does not begin with "failed" and therefore needs its own
  // comparison.
  bool ended() const {
    return !log.empty() && (log.back() == "ready" || log.back() == "update failed" || log.back().rfind("failed", 0) == 0);
  }
  int progress = 0;

 private:
  void note(const std::string& event) {
    // The event is logged before the launcher is destroyed, so whoever sees the launcher gone also
    // finds the event that ended it.
    log.push_back(event);
    if (event == destroyOn && owner) owner->reset();
  }
};

class CEngineLauncherTest : public UpdaterTest {
 protected:
  void TearDown() override {
    // The launcher goes on the loop that made it, and before the base fixture takes down what it
    // works with.
    loop_.run([this] { launcher_.reset(); });
    UpdaterTest::TearDown();
  }

  // Before another round of a table test: the last launcher gone, a clean log,
  // no events and a fresh port for the next engine.
  void nextRound() {
    // Must come first: once the launcher is gone nothing reports to events_ any more, and its log
    // can be cleared below without going through the loop. The engine folder is not emptied here;
    // a test that needs it empty removes the engine itself.
    loop_.run([this] { launcher_.reset(); });
    // Tests expect exactly one line in the report, so an earlier round's engine must not be left
    // in it.
    fs::remove(report());
    servicelog::ResetLog();
    newEnginePort();
    events_.log.clear();
  }

  // Makes the launcher as the route does; nothing may be reported before the
  // loop turns.
  void launch() {
    events_.owner = &launcher_;
    // Taken before the launcher is made, so elapsed_ covers its construction too.
    started_ = std::chrono::steady_clock::now();
    // Making the launcher, setting the listener and checking the log happen in one call on the
    // loop. A report made directly from the constructor or SetListener would be caught by the
    // check.
    loop_.run([this] {
      launcher_ = MakeEngineLauncher();
      launcher_->SetListener(&events_);
      EXPECT_TRUE(events_.log.empty());
    });
  }
  // Returns false when the bound runs out. elapsed_ is set either way and runs until the wait
  // returned, so it can be slightly longer than the launcher itself took.
  bool waitForEnd(std::chrono::milliseconds bound = 30s) {
    const bool ended = loop_.waitFor([this] { return events_.ended(); }, bound);
    elapsed_ = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
    return ended;
  }
  std::vector<std::string> events() {
    return loop_.run([this] { return events_.log; });
  }
  // The library's lines among the given ones, in log order.
  static std::vector<std::string> linesAmong(const std::vector<std::string>& wanted) {
    // Order and repeats are kept, so comparing the result with a list checks sequence and count at
    // once: a second "Patch Success" gives two entries and fails the comparison, while lines not
    // asked for are ignored.
    std::vector<std::string> out;
    for (const std::string& line : libtest::libraryLines()) {
      if (std::find(wanted.begin(), wanted.end(), line) != wanted.end()) out.push_back(line);
    }
    return out;
  }

  LauncherEvents events_;
  std::unique_ptr<IEngineLauncher> launcher_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::milliseconds elapsed_{0};
};

TEST_F(CEngineLauncherTest, AnOutdatedEngineIsUpdatedFromEitherArchiveKindAndStarted) {
  for (const publisher::ArchiveFormat format : {publisher::ArchiveFormat::Zip, publisher::ArchiveFormat::SevenZip}) {
    if (!publisher::CanWrite(format)) {
      // A failure that does not end the test, so the other archive kind is still tried.
      ADD_FAILURE() << publisher::ExtensionOf(format) << " archives cannot be written here";
      continue;
    }
    SCOPED_TRACE(publisher::ExtensionOf(format));
    nextRound();
    install("1.0.0.1");
    // The version carries the archive's extension, so the report and the installed version show
    // which of the two archives the engine came from.
    publish(std::string("1.0.0.2-") + publisher::ExtensionOf(format), format);
    launch();
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(events(), (std::vector<std::string>{"size", "ready"}));
    const std::vector<std::string> engines = testengine::reportLines(report(), 1);
    ASSERT_EQ(engines.size(), 1u);
    // A report line begins with the engine's version, up to the first space. Without a space, find
    // gives npos and the whole line is compared.
    EXPECT_EQ(engines[0].substr(0, engines[0].find(' ')), std::string("1.0.0.2-") + publisher::ExtensionOf(format));
    EXPECT_EQ(installedVersion(), std::string("1.0.0.2-") + publisher::ExtensionOf(format));
    const fs::perms perms = fs::status(EngineExecutablePath()).permissions();
    EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none) << "the engine lost its execute bit";
    EXPECT_EQ(linesAmong({"Begin Update", "Execute OK(0)", "Begin WFII", "End WFII", "Patch Success"}),
              (std::vector<std::string>{"Begin Update", "Execute OK(0)", "Begin WFII", "End WFII", "Patch Success"}));
  }
}

TEST_F(CEngineLauncherTest, APackagedEngineFillsAnEmptyFolderAndTheManifestStillUpdatesIt) {
  const std::string packaged = scratch_.file("libexec/qdx-engine");
  fs::create_directories(fs::path(packaged).parent_path());
  ASSERT_TRUE(testengine::copyWithVersion(packaged, "1.0.0.1"));
  utSetSetting(utSetting::PackagedEngine, packaged);
  publish("1.0.0.2");
  launch();
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(events(), (std::vector<std::string>{"size", "ready"}));
  const std::vector<std::string> engines = testengine::reportLines(report(), 1);
  ASSERT_EQ(engines.size(), 1u);
  EXPECT_EQ(engines[0].substr(0, engines[0].find(' ')), "1.0.0.2");
  // The packaged engine went in first and told the update which version was there.
  EXPECT_EQ(linesAmong({"Packaged Engine Installed", "Begin Update", "Current Version: 1.0.0.1 / New Version: 1.0.0.2",
                        "Patch Success"}),
            (std::vector<std::string>{"Packaged Engine Installed", "Begin Update",
                                      "Current Version: 1.0.0.1 / New Version: 1.0.0.2", "Patch Success"}));
  EXPECT_EQ(sys::executableFileVersion(packaged), "1.0.0.1") << "the packaged engine is left as it is";
}

TEST_F(CEngineLauncherTest, WithoutAManifestThePackagedEngineIsInstalledAndStartedWithNoUpdate) {
  struct Case {
    const char* what;
    const char* installed;  // the engine folder's engine; null: none
    bool packagedIsLink;
    const char* started;  // the version that runs; null: none
  };
  const Case cases[] = {
      {"an empty engine folder", nullptr, false, "1.0.0.3"},
      {"an engine of another version (a newer package)", "1.0.0.1", false, "1.0.0.3"},
      {"the packaged engine reached through a link", nullptr, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nextRound();
    // The previous round left its engine in the folder, which would spoil the cases that start
    // with none.
    fs::remove(EngineExecutablePath());
    if (c.installed) install(c.installed);
    const std::string program = scratch_.file("engine-1.0.0.3");
    ASSERT_TRUE(testengine::copyWithVersion(program, "1.0.0.3"));
    // The case's index names the folder, libexec-0 to libexec-2. Each round needs a fresh path
    // because copy_file and create_symlink both fail on an existing target.
    const std::string packaged = scratch_.file(std::string("libexec-") + std::to_string(&c - cases) + "/qdx-engine");
    fs::create_directories(fs::path(packaged).parent_path());
    if (c.packagedIsLink) {
      fs::create_symlink(program, packaged);
    } else {
      fs::copy_file(program, packaged);
    }
    utSetSetting(utSetting::PackagedEngine, packaged);
    utSetSetting(utSetting::UpdateManifestUrl, "");
    launch();
    ASSERT_TRUE(waitForEnd());
    // The link case ends in "ready" too, although no engine was installed or started. The event
    // alone does not prove a running engine, hence the checks of report, folder and log below.
    EXPECT_EQ(events(), (std::vector<std::string>{"ready"}));
    EXPECT_EQ(countLines("Begin Update"), 0) << "no manifest, no update";
    if (c.started) {
      const std::vector<std::string> engines = testengine::reportLines(report(), 1);
      ASSERT_EQ(engines.size(), 1u);
      EXPECT_EQ(engines[0].substr(0, engines[0].find(' ')), c.started);
      EXPECT_EQ(countLines("Packaged Engine Installed"), 1);
      EXPECT_FALSE(fs::is_symlink(EngineExecutablePath()));
      EXPECT_NE(fs::status(EngineExecutablePath()).permissions() & fs::perms::owner_exec, fs::perms::none);
    } else {
      // symlink_status does not follow links, so even a dangling link left in the engine's place
      // would be noticed.
      EXPECT_FALSE(fs::exists(fs::symlink_status(EngineExecutablePath()))) << "nothing was installed";
      EXPECT_EQ(countLines("Run Binary (no executable file)"), 1);
    }
    // Holds for the link as well: passing it over is not logged as a failed install.
    EXPECT_EQ(countLines("Packaged Engine Install Fail"), 0);
  }
}

TEST_F(CEngineLauncherTest, AnArchiveWithoutAValidSignatureIsNeverInstalled) {
  struct Case {
    const char* what;
    std::string key;
  };
  const Case cases[] = {
      {"no key configured", ""},
      {"signed with another key", publisher::GenerateKeyPair()->publicKey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nextRound();
    install("1.0.0.1");
    publish("1.0.0.2");
    utSetSetting(utSetting::UpdatePublicKey, c.key);
    launch();
    ASSERT_TRUE(waitForEnd());
    // The installed engine is kept and started.
    EXPECT_EQ(installedVersion(), "1.0.0.1");
    EXPECT_EQ(events().back(), "ready");
    const std::vector<std::string> engines = testengine::reportLines(report(), 1);
    ASSERT_EQ(engines.size(), 1u);
    EXPECT_EQ(engines[0].substr(0, engines[0].find(' ')), "1.0.0.1");
    // The whole update logs a single "Patch Fail", although the archive is fetched kAttempts
    // times.
    EXPECT_EQ(linesAmong({"Patch Success", "Patch Fail"}), (std::vector<std::string>{"Patch Fail"}));
    // Each copy of the archive was refused as unverified before any unpacking.
    EXPECT_EQ(countLines("Download Completed (URL: " + url("QDXDownloadV32-1.0.0.2.zip") + ")(Code: 4)"),
              CDownloadFile::kAttempts);
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(EngineFolderPath())) entries.push_back(entry.path().filename());
    // A directory is listed in no particular order. Sorting by byte value puts the capital Q
    // before the small c, as the expected list has it.
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"QDXDownloadV32.exe", "config"})) << "nothing was unpacked";
  }
}

TEST_F(CEngineLauncherTest, AnUnreachableUpdateHostWithoutEngineEndsInUpdateFailedSoon) {
  struct Case {
    const char* what;
    std::string manifest;
  };
  const Case cases[] = {
      // Every connect is refused at once.
      {"a closed port", "http://127.0.0.1:" + std::to_string(testsupport::Nginx::freePort()) + "/u.xml"},
      // The name has no address.
      {"a name that does not resolve", "http://no-such-host.invalid/u.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nextRound();
    // No engine is installed here, so there is no old one to fall back on and the outcome is
    // "update failed" where other tests end in "ready".
    utSetSetting(utSetting::UpdateManifestUrl, c.manifest);
    events_.destroyOn = "update failed";
    launch();
    ASSERT_TRUE(waitForEnd(15s)) << "no outcome within 15 s";
    EXPECT_EQ(events(), (std::vector<std::string>{"update failed"}));
    EXPECT_EQ(loop_.run([this] { return launcher_ == nullptr; }), true);
    // The order matters: the launcher first tries to run an installed engine and only then logs
    // the patch as failed.
    EXPECT_EQ(linesAmong({"Run Binary (no executable file)", "Patch Fail"}),
              (std::vector<std::string>{"Run Binary (no executable file)", "Patch Fail"}));
    std::printf("update host behind %s: EngineUpdateFailed after %lld ms\n", c.what,
                static_cast<long long>(elapsed_.count()));
  }
}

TEST_F(CEngineLauncherTest, WithoutAConnectionItWaitsForTheNetworkThenUpdates) {
  install("1.0.0.1");
  publish("1.0.0.2");
  setOnline(false);
  launch();
  ASSERT_TRUE(loop_.waitFor([this] { return !events_.log.empty(); }));
  EXPECT_EQ(events(), (std::vector<std::string>{"waiting"}));
  // The connection comes back only after the manifest request is known to have failed. Set
  // earlier, it could let that first request through, and the test would no longer show a
  // recovery.
  ASSERT_TRUE(libtest::waitForLibraryLine("Session Error (URL: " + manifestUrl() + ")(Code: 7)"));
  setOnline(true);
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(events(), (std::vector<std::string>{"waiting", "size", "ready"}));
  const std::vector<std::string> engines = testengine::reportLines(report(), 1);
  ASSERT_EQ(engines.size(), 1u);
  EXPECT_EQ(engines[0].substr(0, engines[0].find(' ')), "1.0.0.2");
}

TEST_F(CEngineLauncherTest, AnEngineThatNeverListensIsReportedReadyAfterTheBoundedWait) {
  // The old engine starts but opens no port; the update host is gone.
  fs::create_directories(EngineFolderPath());
  testsupport::writeAll(EngineExecutablePath(), "#!/bin/sh\nexit 0\n");
  // The script must be executable, or it would not start and the wait for its port would not be
  // reached.
  fs::permissions(EngineExecutablePath(), fs::perms::owner_all, fs::perm_options::replace);
  utSetSetting(utSetting::UpdateManifestUrl,
               "http://127.0.0.1:" + std::to_string(testsupport::Nginx::freePort()) + "/qdxdownload_updater.xml");
  events_.destroyOn = "ready";
  launch();
  // This bound has to stay above kReadyWaitMs, since the launcher uses up that whole wait before
  // it reports.
  ASSERT_TRUE(waitForEnd(40s));
  EXPECT_EQ(events(), (std::vector<std::string>{"ready"}));
  EXPECT_GE(elapsed_, std::chrono::milliseconds(CEngineLauncher::kReadyWaitMs));
  EXPECT_EQ(linesAmong({"Execute OK(0)", "Begin WFII", "End WFII", "Patch Fail"}),
            (std::vector<std::string>{"Execute OK(0)", "Begin WFII", "End WFII", "Patch Fail"}));
}

TEST_F(CEngineLauncherTest, TheRouteMayDestroyTheLauncherFromInsideAnArchivesReports) {
  for (const char* call : {"size", "progress"}) {
    SCOPED_TRACE(call);
    nextRound();
    install("1.0.0.1");
    publish("1.0.0.2");
    events_.destroyOn = call;
    launch();
    // waitForEnd() would run into its bound here, because the launcher is gone before any closing
    // event.
    ASSERT_TRUE(loop_.waitFor([this] { return launcher_ == nullptr; }));
    // That a line is missing proves something only once the downloader has shut down; checked
    // sooner, the count could be 0 while the update was still running.
    ASSERT_TRUE(libtest::waitForLibraryLine("Finalize Downloader"));
    EXPECT_EQ(countLines("Execute OK(0)"), 0) << "the update went on after its launcher was gone";
  }
}

TEST_F(CEngineLauncherTest, DestroyingTheLauncherWhileItWaitsStopsEverything) {
  install("1.0.0.1");
  publish("1.0.0.2");
  setOnline(false);
  events_.destroyOn = "waiting";
  launch();
  ASSERT_TRUE(loop_.waitFor([this] { return launcher_ == nullptr; }));
  ASSERT_TRUE(libtest::waitForLibraryLine("Finalize Downloader"));
  // The network returns only after the shutdown is logged. A timer that outlived the launcher
  // would now find a connection and start the update, which the event log or the installed version
  // would show.
  setOnline(true);
  // A waiting updater looks for the network once a wait period: the timers
  // tick through one, and two ticks more.
  ASSERT_TRUE(loop_.waitForTicks(CDownloader::kWaitPeriodMs / cpCTimerManager::kTickPeriodMs + 2));
  EXPECT_EQ(events(), (std::vector<std::string>{"waiting"}));
  EXPECT_EQ(installedVersion(), "1.0.0.1");
}

}  // namespace
