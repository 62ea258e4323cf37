// The update server of the updater and launcher tests: a private nginx whose web
// root holds engines published by the publisher library (archive, hash list,
// signature, manifest), copies of the test engine stamped with versions, the
// engine folder of the test process, and the settings that point the updater
// at all of it.
//
// Each test publishes into a folder of its own below the web root, runs its
// engines on a port of its own (they end by themselves when idle), and finds
// the update host "updates.test" resolved to 127.0.0.1 while hostUp() is true.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "downloadlib/base/ServiceLog.h"
#include "downloadlib/engine/paths/CGetPath_V32.h"
#include "downloadlib/update/IDownloaderEventListener.h"
#include "ndx/nodrixqos/platform/cpHostAddressCache.h"
#include "ndx/nodrixqos/util/utSettings.h"
#include "sys/Environment.h"
#include "sys/ExecutableVersion.h"
#include "tests/downloadlib/LibTestSupport.h"
#include "tests/support/NetLoop.h"
#include "tests/support/Nginx.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestEngine.h"
#include "tools/publish-engine/EnginePublisher.h"

namespace updatertest {

using namespace std::chrono_literals;

// The update host of the tests: resolves to 127.0.0.1 while up, to nothing
// otherwise; IPv4 literals resolve to themselves.
inline std::atomic<bool>& hostUp() {
  static std::atomic<bool> up{true};
  return up;
}
inline constexpr const char* kUpdateHost = "updates.test";

inline bool testResolver(const std::string& host, std::vector<uint32_t>& out) {
  uint32_t address = 0;
  if (host == kUpdateHost && hostUp()) {
    out.push_back(sys::loopbackAddress());
    return true;
  }
  if (!sys::parseIPv4(host, &address)) return false;
  out.push_back(address);
  return true;
}

// What an updater owner hears, as text: "waiting", "size <url> <n>",
// "progress", "finished <started> <succeeded> <version>", "failed <code>".
struct DownloaderEvents : IDownloaderEventListener {
  std::vector<std::string> log;
  void OnDownloaderWaitingForNetwork() override { log.push_back("waiting"); }
  void OnDownloaderFileSize(const char* url, int64_t size) override {
    log.push_back("size " + std::string(url) + " " + std::to_string(size));
  }
  void OnDownloaderFileProgress(const char*, int64_t) override { ++progress; }
  void OnDownloaderFinished(int started, int succeeded, const char* version) override {
    log.push_back("finished " + std::to_string(started) + " " + std::to_string(succeeded) + " " + version);
  }
  void OnDownloaderFailed(int code) override { log.push_back("failed " + std::to_string(code)); }
  bool ended() const {
    for (const std::string& e : log) {
      if (e.rfind("finished", 0) == 0 || e.rfind("failed", 0) == 0) return true;
    }
    return false;
  }
  int progress = 0;
};

// The update server and engine folder of a test, without a network loop of its
// own: tests that run the whole library use its worker loop instead.
class UpdateServerTest : public testsupport::NginxSuite<UpdateServerTest> {
 public:
  static void serve(testsupport::Nginx&) {}

 protected:
  static void SetUpTestSuite() {
    NginxSuite::SetUpTestSuite();
    keys_ = *publisher::GenerateKeyPair();
  }

  void SetUp() override {
    if (!testengine::kAvailable) GTEST_SKIP() << "the linker cannot stamp the test engine with a version";
    libtest::useTemporaryEngineFolder();
    std::error_code ec;
    std::filesystem::remove_all(EngineFolderPath(), ec);
    servicelog::ResetLog();
    hostUp() = true;
    sys::setInternetConnectedForTesting(true);
    utSetSetting(utSetting::UpdatePublicKey, keys_.publicKey);
    // No packaged engine unless a test puts one there.
    utSetSetting(utSetting::PackagedEngine, "");
    newEnginePort();
    setenv("QDX_TEST_ENGINE_REPORT", report().c_str(), 1);
    setenv("QDX_TEST_ENGINE_IDLE_SECONDS", "2", 1);
    folder_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  void TearDown() override {
    sys::setInternetConnectedForTesting(std::nullopt);
    utResetSettings();
  }

  // A port of its own for the next engine, whose idle predecessor may still
  // hold the last one.
  void newEnginePort() {
    enginePort_ = testsupport::Nginx::freePort();
    utSetSetting(utSetting::EnginePort, std::to_string(enginePort_));
    // The engines the tests start inherit it.
    setenv("QDX_TEST_ENGINE_PORT", std::to_string(enginePort_).c_str(), 1);
  }

  // The machine loses its connection and the update host its address, or
  // regains both.
  static void setOnline(bool online) {
    hostUp() = online;
    sys::setInternetConnectedForTesting(online);
  }

  // How many service log lines of the library equal line, or (prefix) begin with it.
  static int countLines(const std::string& line, bool prefix = false) {
    int n = 0;
    for (const std::string& l : libtest::libraryLines()) n += prefix ? l.rfind(line, 0) == 0 : l == line;
    return n;
  }

  // The address of a file of this test's folder on the update host.
  std::string url(const std::string& name) const { return url(name, host_); }
  std::string url(const std::string& name, const std::string& host) const {
    return "http://" + host + ":" + std::to_string(nginx().httpPort()) + "/" + folder_ + "/" + name;
  }
  std::string manifestUrl() const { return url(publisher::kManifestName); }

  // Publishes a test engine of the given version into this test's folder and
  // points the update-manifest setting at it.
  publisher::Published publish(const std::string& version,
                               publisher::ArchiveFormat format = publisher::ArchiveFormat::Zip) {
    const std::string program = scratch_.file("engine-" + version);
    EXPECT_TRUE(testengine::copyWithVersion(program, version));
    publisher::Request request;
    request.engine = program;
    request.baseUrl = url("").substr(0, url("").size() - 1);
    request.outputFolder = nginx().root() + "/" + folder_;
    request.privateKey = keys_.privateKey;
    request.format = format;
    std::string error;
    const std::optional<publisher::Published> published = publisher::Publish(request, &error);
    EXPECT_TRUE(published) << error;
    utSetSetting(utSetting::UpdateManifestUrl, manifestUrl());
    return published.value_or(publisher::Published{});
  }

  // Installs a test engine of the given version as the engine executable.
  void install(const std::string& version) {
    std::filesystem::create_directories(EngineFolderPath());
    ASSERT_TRUE(testengine::copyWithVersion(EngineExecutablePath(), version));
  }
  static std::string installedVersion() { return sys::executableFileVersion(EngineExecutablePath()); }

  // The report file of the engines this test starts.
  std::string report() const { return scratch_.file("engine-report"); }

  static const testsupport::Nginx& nginx() { return *nginx_; }

  static inline publisher::KeyPair keys_;
  testsupport::TempDir scratch_;
  std::string folder_;
  uint16_t enginePort_ = 0;
  // The host of the update server's addresses.
  std::string host_ = kUpdateHost;
};

// The update server with a network loop of the test's own, whose resolver
// finds the update host while hostUp() is true.
class UpdaterTest : public UpdateServerTest {
 protected:
  void SetUp() override {
    UpdateServerTest::SetUp();
    loop_.run([] {
      cpResetHostAddressCache();
      cpSetHostResolverForTesting(&testResolver);
    });
  }
  void TearDown() override {
    loop_.run([] {
      cpSetHostResolverForTesting(nullptr);
      cpResetHostAddressCache();
    });
    UpdateServerTest::TearDown();
  }

  testsupport::NetLoop loop_;
};

}  // namespace updatertest
