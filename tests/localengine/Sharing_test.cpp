// The engine's sharing settings, and what every sharing mode does with a job
// that has only its web seed: the bytes are counted as the servers', the log
// and the state answer say so, and a finished job stays shared for its time.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/common/EngineSharingFile.h"
#include "localengine/SharingSettings.h"
#include "tests/localengine/EngineTestSupport.h"
#include "tests/support/Swarm.h"
#include "tests/support/PatternBytes.h"
#include "tests/support/Wait.h"

namespace {

using localengine::PeerSharing;
using localengine::SharingSettings;
using namespace enginetest;
using namespace std::chrono_literals;

// A line that cannot be used adds one problem and leaves its setting as it was, so one bad line
// does not spoil the others.
TEST(SharingSettingsTest, ReadsEveryNameAndKeepsDefaultsForLinesItCannotUse) {
  struct Case {
    const char* text;
    PeerSharing sharing;
    int percent;
    int64_t fixed;
    int64_t after;
    size_t problems;
  };
  // The percentage and the fixed limit are separate fields: "upload-limit=2048" sets 2048 * 1024
  // bytes per second and leaves the percentage at 80. Comments and blanks around a name or value
  // are no problem, nor is a carriage return. In the last row all six lines fail, the unknown name
  // and the line without an equals sign included, so every default stands.
  const Case cases[] = {
      {"", PeerSharing::On, 80, 0, 300, 0},
      {"# a comment\npeer-sharing=lan\n", PeerSharing::Lan, 80, 0, 300, 0},
      {" peer-sharing = off \r\nupload-limit=50%\nshare-after-job=0\n", PeerSharing::Off, 50, 0, 0, 0},
      {"upload-limit=2048\n", PeerSharing::On, 80, 2048 * 1024, 300, 0},
      {"download-limit=0\ndownload-limit=-1\ndownload-limit=4194304\ndownload-limit=off\n", PeerSharing::On, 80, 0,
       300, 3},
      {"peer-sharing=maybe\nupload-limit=0\nupload-limit=-5%\nshare-after-job=1h\nspeed=3\nno equals\n",
       PeerSharing::On, 80, 0, 300, 6},
  };
  for (const Case& c : cases) {
    std::vector<std::string> problems;
    const SharingSettings s = SharingSettings::Parse(c.text, &problems);
    EXPECT_EQ(s.sharing, c.sharing) << c.text;
    EXPECT_EQ(s.uploadPercent, c.percent) << c.text;
    EXPECT_EQ(s.uploadBytesPerSecond, c.fixed) << c.text;
    EXPECT_EQ(s.shareAfterSeconds, c.after) << c.text;
    EXPECT_EQ(problems.size(), c.problems) << c.text;
  }
}

TEST(SharingSettingsTest, UploadCapFollowsTheDownloadRateAndTheSlowMode) {
  SharingSettings percent;  // 80 %
  // With no rate measured, 393216 takes its place: 80 % of it is 314572 after integer division.
  // Slow mode gives the same cap below, even with a measured rate of 10,000,000.
  EXPECT_EQ(percent.UploadCap(0, false), 393216 * 80 / 100);           // nothing measured yet
  EXPECT_EQ(percent.UploadCap(10'000'000, false), 8'000'000);          // the best rate so far
  EXPECT_EQ(percent.UploadCap(10'000'000, true), 393216 * 80 / 100);   // slow mode
  // A caller that does not want the problems may pass nullptr.
  SharingSettings fixed = SharingSettings::Parse("upload-limit=1000\n", nullptr);
  EXPECT_EQ(fixed.UploadCap(10'000'000, false), 1000 * 1024);
  // The slow mode limits a fixed cap as well: 1024000 is cut to 393216, and no percentage is
  // applied to it.
  EXPECT_EQ(fixed.UploadCap(10'000'000, true), 393216);
}

TEST(SharingSettingsTest, LocalNetworksAreLoopbackPrivateAndLinkLocal) {
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.2", true},      {"10.1.2.3", true},     {"172.16.0.1", true},  {"172.31.255.255", true},
      {"192.168.1.1", true},    {"169.254.9.9", true},  {"::1", true},         {"fd00::1", true},
      {"fe80::1", true},        {"::ffff:10.0.0.1", true},
      {"172.32.0.1", false},    {"198.51.100.2", false}, {"8.8.8.8", false},   {"100.64.0.1", false},
      {"2001:db8::1", false},   {"::ffff:8.8.8.8", false}, {"not an address", false}, {"", false},
  };
  for (const auto& [address, local] : cases) EXPECT_EQ(localengine::isLocalNetworkAddress(address), local) << address;
}

class SharingModeTest : public testsupport::NginxSuite<SharingModeTest>,
                        public ::testing::WithParamInterface<const char*> {
 public:
  // Nothing is set up here for the suite; the test publishes its own file through nginx_.
  static void serve(testsupport::Nginx&) {}
};

TEST_P(SharingModeTest, WebSeedAloneCountsAsServersAndFinishedJobStaysShared) {
  const std::string mode = GetParam();
  // The five extra bytes make the last piece a short one, so its length is tested too. The mode in
  // the published path keeps the files of the three runs apart.
  const std::string bytes = testsupport::patternBytes(3 * 1024 * 1024 + 5, 9);
  publish(*nginx_, "modes/" + mode + ".bin", bytes);
  EngineProcess engine;
  std::filesystem::create_directories(engine.folder());
  // The settings are written before the start so that they hold from the first job on. Sixty
  // seconds keep the finished job shared while the log and the state are read below.
  testsupport::writeAll(engine.folder() + "/qdx-engine.conf", "peer-sharing=" + mode + "\nshare-after-job=60\n");
  ASSERT_TRUE(engine.start());
  EngineClient client;
  ASSERT_TRUE(client.connect(engine.port()));
  testsupport::TempDir downloads;
  ASSERT_TRUE(client.speedMode(2));
  ASSERT_TRUE(client.fileList(7, "", {{downloads.str(), "f.bin", nginx_->httpUrl("/modes/" + mode + ".bin"),
                                       static_cast<int64_t>(bytes.size())}}));
  const Message finished = client.waitFor(kFinished);
  ASSERT_EQ(finished.command, kFinished);
  EXPECT_EQ(finished.finished().result, 0u);
  EXPECT_EQ(testsupport::readAll(downloads.file("f.bin")), bytes);

  // The log line may follow the finished message, so it is waited for. The log is read only
  // afterwards, so that it holds the line when the checks below print it.
  const std::optional<JobBytes> t = waitForLoggedJobBytes(engine, "finished");
  const std::string log = engineLog(engine);
  EXPECT_NE(log.find("sharing: " + mode), std::string::npos) << log;
  ASSERT_TRUE(t) << log;
  EXPECT_EQ(t->jobId, 7u);
  EXPECT_EQ(t->fromPeers, 0);
  // A lower bound only: the count may exceed the file's size, but a smaller one would mean that
  // bytes went uncounted.
  EXPECT_GE(t->fromServers, static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(t->toPeers, 0);

  // With sharing, the finished job stays (state 2) and the state answer carries
  // its bytes; without, nothing is left.
  ASSERT_TRUE(client.stateRequest());
  const Message state = client.waitFor(kState);
  ASSERT_EQ(state.command, kState);
  const nwEngineState answer = state.state();
  // With sharing off the 60 seconds of share-after-job have no effect: the job is gone as soon as
  // it has finished.
  if (mode == "off") {
    EXPECT_EQ(answer.state, 0u);
    EXPECT_EQ(answer.jobCount, 0u);  // no job in the tail
  } else {
    EXPECT_EQ(answer.state, 2u);
    ASSERT_EQ(answer.jobCount, 1u);
    EXPECT_EQ(answer.jobs[0].jobId, 7u);
    EXPECT_EQ(answer.jobs[0].fromPeers, 0);
    EXPECT_EQ(answer.jobs[0].fromServers, t->fromServers);
    EXPECT_EQ(answer.jobs[0].toPeers, 0);
  }
}

// The parameter does three jobs: it is the value in the settings file, the text looked for in the
// log and the test's name, which googletest limits to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Modes, SharingModeTest, ::testing::Values("on", "lan", "off"),
                         [](const auto& info) { return std::string(info.param); });

TEST(SharingTimeTest, FinishedJobLeavesWhenItsSharingTimeIsOver) {
  testsupport::Nginx nginx;
  ASSERT_TRUE(nginx.start());
  const std::string bytes = testsupport::patternBytes(300000, 4);
  publish(nginx, "short.bin", bytes);
  EngineProcess engine;
  std::filesystem::create_directories(engine.folder());
  testsupport::writeAll(engine.folder() + "/qdx-engine.conf", "share-after-job=2\n");
  ASSERT_TRUE(engine.start());
  EngineClient client;
  ASSERT_TRUE(client.connect(engine.port()));
  testsupport::TempDir downloads;
  // The size is given as -1 instead of 300000, so the job must also finish without being told the
  // length.
  ASSERT_TRUE(client.fileList(3, "", {{downloads.str(), "s.bin", nginx.httpUrl("/short.bin"), -1}}));
  ASSERT_EQ(client.waitFor(kFinished).command, kFinished);
  // This line marks the end of the sharing time. Asking for the state before it appears could
  // still find the job shared, so the order matters.
  EXPECT_TRUE(waitForLoggedJobBytes(engine, "shared")) << engineLog(engine);
  ASSERT_TRUE(client.stateRequest());
  EXPECT_EQ(client.waitFor(kState).state().state, 0u);
}

TEST(SharingSettingsTest, DownloadLimitIsKiBPerSecondAndTheLogSaysIt) {
  EXPECT_EQ(SharingSettings::Parse("download-limit=256\n", nullptr).downloadBytesPerSecond, 256 * 1024);
  // Default-constructed settings must describe the same values that an empty text gives in the
  // parsing table.
  EXPECT_EQ(SharingSettings().Describe(),
            "sharing: on, upload limit 80% of the download rate, download limit none, share after job 300 s");
  EXPECT_EQ(SharingSettings::Parse("peer-sharing=lan\nupload-limit=64\ndownload-limit=256\n", nullptr).Describe(),
            "sharing: lan, upload limit 64 KiB/s, download limit 256 KiB/s, share after job 300 s");
}

// The player's choice, written as both front ends write it, reaches a running
// engine: the log says the settings now in force, and the download limit holds
// for the job that follows.
TEST(SharingReloadTest, ChoiceWrittenWhileTheEngineRunsIsInForceAtOnce) {
  testsupport::Nginx nginx;
  ASSERT_TRUE(nginx.start());
  const std::string bytes = testsupport::patternBytes(1536 * 1024, 6);
  publish(nginx, "limited.bin", bytes);
  EngineProcess engine;
  std::filesystem::create_directories(engine.folder());
  // The first settings differ from the later choice in sharing and both limits, so the new log
  // line cannot come from these.
  testsupport::writeAll(engine.folder() + "/qdx-engine.conf", "peer-sharing=off\nshare-after-job=0\n");
  ASSERT_TRUE(engine.start());
  // The whole log is searched, not just what is new, so each text waited for must not have
  // appeared earlier in the test.
  const auto logged = [&](const std::string& line) {
    return testsupport::waitFor([&] { return engineLog(engine).find(line) != std::string::npos; }, 20s);
  };
  // The engine must have read the first settings before the file changes; otherwise it could read
  // the new ones at its start and the test would show no reload.
  ASSERT_TRUE(logged("sharing: off, upload limit 80% of the download rate, download limit none")) << engineLog(engine);

  std::string error;
  // The choice names sharing, upload limit and download limit. The file's share-after-job=0 is not
  // among them and must survive the write, which the "share after job 0 s" below confirms.
  ASSERT_TRUE(WriteEngineSharingChoice(engine.folder(), {"on", "100", "128"}, &error)) << error;
  EXPECT_TRUE(logged("sharing: on, upload limit 100 KiB/s, download limit 128 KiB/s, share after job 0 s, peers on "
                     "127.0.0.1"))
      << engineLog(engine);

  // 1.5 MiB at 128 KiB/s takes about 12 s; unlimited on loopback, well under one.
  EngineClient client;
  ASSERT_TRUE(client.connect(engine.port()));
  testsupport::TempDir downloads;
  // Full speed is asked for so that the slow mode cannot be the reason for a long download.
  ASSERT_TRUE(client.speedMode(2));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(client.fileList(4, "", {{downloads.str(), "l.bin", nginx.httpUrl("/limited.bin"),
                                       static_cast<int64_t>(bytes.size())}}));
  const Message finished = client.waitFor(kFinished);
  ASSERT_EQ(finished.command, kFinished);
  // Half of the expected 12 s leaves room for a burst at the start, yet is far above what an
  // unlimited transfer takes.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 6s);
  EXPECT_EQ(testsupport::readAll(downloads.file("l.bin")), bytes);

  // A change of the same size, moments later, is seen too.
  ASSERT_TRUE(WriteEngineSharingChoice(engine.folder(), {std::nullopt, std::nullopt, "256"}, &error)) << error;
  EXPECT_TRUE(logged("download limit 256 KiB/s")) << engineLog(engine);
  ASSERT_TRUE(WriteEngineSharingChoice(engine.folder(), {"lan", std::nullopt, "0"}, &error)) << error;
  EXPECT_TRUE(logged("sharing: lan, upload limit 100 KiB/s, download limit none")) << engineLog(engine);
}

}  // namespace
