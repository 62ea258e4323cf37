// The whole system with nothing scripted: the library, initialised through its
// entry points with its real routes, finds no engine installed, installs the
// engine program from a signed update that the publisher made, starts it on the
// port of the engine-port setting, and the engine downloads a game that the
// publisher published beside its metainfo, with the game server as web seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "downloadlib/api/DownloadLib.h"
#include "downloadlib/base/ServiceLog.h"
#include "downloadlib/engine/paths/CGetPath_V32.h"
#include "ndx/nodrixqos/util/utSettings.h"
#include "sys/ExecutableVersion.h"
#include "tests/downloadlib/LibTestSupport.h"
#include "tests/localengine/EngineTestSupport.h"
#include "tests/support/PatternBytes.h"
#include "tests/support/Wait.h"
#include "tools/publish-engine/EnginePublisher.h"
#include "tools/publish-engine/GamePublisher.h"

namespace {

using namespace std::chrono_literals;
using enginetest::Requester;
using testsupport::patternBytes;

// The game: a data file of a few MiB, a small one, and the installer, which the
// download list puts last.
const std::vector<std::pair<std::string, std::string>> kGame = {
    {"data.pak", patternBytes(5 * 1024 * 1024 + 7, 31)},
    {"readme.txt", patternBytes(9000, 32)},
    {"setup.exe", patternBytes(400000, 33)},
};

// Running programs found by their /proc entries, read as files.
namespace running {

// The ids of the processes whose program is the file at path.
std::vector<int> processesOf(const std::string& path) {
  std::vector<int> out;
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::weakly_canonical(path, ec);
  for (auto it = std::filesystem::directory_iterator("/proc", ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code gone;
    if (std::filesystem::read_symlink(it->path() / "exe", gone) == program && !gone) out.push_back(std::stoi(name));
  }
  return out;
}

// The process's arguments after the program's name.
std::vector<std::string> argumentsOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<std::string> words;
  for (std::string word; std::getline(in, word, '\0');) words.push_back(word);
  if (!words.empty()) words.erase(words.begin());
  return words;
}

// Waits until the process has ended and been reaped; false after the bound.
bool waitEnded(int pid, std::chrono::seconds bound) {
  return testsupport::waitFor([pid] { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }, bound);
}

}  // namespace running

class EngineUpdateTest : public testsupport::NginxSuite<EngineUpdateTest> {
 public:
  static void serve(testsupport::Nginx&) {}

 protected:
  void SetUp() override {
    if (sys::executableFileVersion(QDX_ENGINE_PATH).empty()) {
      GTEST_SKIP() << "the linker cannot stamp the engine with its version";
    }
    libtest::useTemporaryEngineFolder();
    std::error_code ec;
    std::filesystem::remove_all(EngineFolderPath(), ec);
    // The engine shares on loopback only: no test traffic leaves the machine.
    std::filesystem::create_directories(EngineFolderPath());
    testsupport::writeAll(EngineFolderPath() + "/qdx-engine.conf", "peer-interface=127.0.0.1\n");
    servicelog::ResetLog();
    sys::setInternetConnectedForTesting(true);
    utSetSetting(utSetting::RelayHost, "");
  }

  void TearDown() override {
    LibFinalize();
    endEngines();
    utResetSettings();
    sys::setInternetConnectedForTesting(std::nullopt);
  }

  // Publishes the engine program as a signed update and points the library at it.
  void publishEngine() {
    const std::optional<publisher::KeyPair> keys = publisher::GenerateKeyPair();
    ASSERT_TRUE(keys);
    publisher::Request request;
    request.engine = QDX_ENGINE_PATH;
    request.baseUrl = nginx_->httpUrl("/update");
    request.outputFolder = nginx_->root() + "/update";
    request.privateKey = keys->privateKey;
    std::string error;
    ASSERT_TRUE(publisher::Publish(request, &error)) << error;
    utSetSetting(utSetting::UpdateManifestUrl, nginx_->httpUrl("/update/" + std::string(publisher::kManifestName)));
    utSetSetting(utSetting::UpdatePublicKey, keys->publicKey);
  }

  // Publishes the game; the URLs of its download list.
  std::vector<std::string> publishGame() {
    for (const auto& [name, bytes] : kGame) nginx_->addFile("game/" + name, bytes);
    publisher::GameRequest request;
    request.folder = nginx_->root() + "/game";
    request.baseUrl = nginx_->httpUrl("/game");
    std::string error;
    const std::optional<publisher::PublishedGame> game = publisher::PublishGame(request, &error);
    EXPECT_TRUE(game) << error;
    std::vector<std::string> urls;
    std::istringstream list(testsupport::readAll(game ? game->listPath : ""));
    for (std::string url; std::getline(list, url);) urls.push_back(url);
    return urls;
  }

  // Ends the engines the library started, which stay for minutes when idle, with
  // the signal that lets them save their resume data, and waits for their end.
  void endEngines() {
    for (int pid : running::processesOf(EngineExecutablePath())) {
      std::system(("kill -TERM " + std::to_string(pid)).c_str());
      EXPECT_TRUE(running::waitEnded(pid, 60s)) << "engine " << pid;
    }
  }

  libtest::QueueWindow window_;
  testsupport::TempDir downloads_;
};

TEST_F(EngineUpdateTest, TheLibraryInstallsAndStartsTheEngineWhichDownloadsThePublishedGame) {
  ASSERT_NO_FATAL_FAILURE(publishEngine());
  const std::vector<std::string> urls = publishGame();
  ASSERT_EQ(urls.size(), kGame.size());
  const uint16_t enginePort = enginetest::freePort();
  utSetSetting(utSetting::EnginePort, std::to_string(enginePort));
  ASSERT_FALSE(std::filesystem::exists(EngineExecutablePath()));

  // A job at once: it waits for the engine that the launcher installs.
  ASSERT_EQ(LibInitialize(&window_, nullptr, nullptr), LIB_OK);
  LibJobHandle handle = 0;
  ASSERT_EQ(LibCreateJob(&handle, nullptr, "orbeth"), LIB_OK);
  for (const std::string& url : urls) {
    ASSERT_EQ(LibAddFile(handle, url.c_str(), downloads_.str().c_str(), url.substr(url.rfind('/') + 1).c_str(), -1, 1),
              LIB_OK);
  }
  ASSERT_EQ(LibStartJob(handle, 1), LIB_OK);

  ASSERT_TRUE(window_.waitForEvent(LIB_EVENT_JOB_FINISHED, handle, 180s));
  EXPECT_EQ(window_.countEvents(LIB_EVENT_ENGINE_UPDATE_DONE, 0), 1);
  EXPECT_EQ(window_.countEvents(LIB_EVENT_ENGINE_UPDATE_FAILED, 0), 0);
  EXPECT_EQ(sys::executableFileVersion(EngineExecutablePath()), QDX_ENGINE_VERSION);

  // The launcher started the installed engine once, told the port of the setting.
  const std::vector<std::string> lines = libtest::libraryLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Execute OK(0)"), 1);
  const std::vector<int> engines = running::processesOf(EngineExecutablePath());
  ASSERT_EQ(engines.size(), 1u);
  EXPECT_EQ(running::argumentsOf(engines[0]), (std::vector<std::string>{"--port", std::to_string(enginePort)}));
  EXPECT_TRUE(enginetest::portAnswers(enginePort));

  JobFinishInfo finish{};
  ASSERT_EQ(LibGetJobFinish(handle, &finish), LIB_OK);
  EXPECT_EQ(finish.result, 0);
  EXPECT_EQ(finish.fileCount, 3);
  EXPECT_EQ(finish.filesDone, 3);
  JobSizeInfo size{};
  ASSERT_EQ(LibGetJobSizeInfo(handle, &size), LIB_OK);
  EXPECT_EQ(size.fileCount, 3);
  int64_t total = 0;
  for (const auto& [name, bytes] : kGame) total += static_cast<int64_t>(bytes.size());
  EXPECT_EQ(size.total, total);
  EXPECT_EQ(window_.countEvents(LIB_EVENT_JOB_SIZE_INFO, handle), 1);
  EXPECT_EQ(window_.countEvents(LIB_EVENT_FILE_DONE, handle), 3);
  std::vector<std::string> done;
  for (FileDoneInfo info{}; LibPopFileDone(handle, &info) == LIB_OK && info.sequence != 0; info = FileDoneInfo{}) {
    done.push_back(info.text);
  }
  for (const std::string& url : urls) {
    // "<URL text>,<full local path>"
    const std::string text = url + "," + downloads_.file(url.substr(url.rfind('/') + 1));
    EXPECT_EQ(std::count(done.begin(), done.end(), text), 1) << text;
  }

  // The engine route carried the job: the job was never given back to the
  // direct route, and every body came from the engine's web-seed requests, the
  // library asking the server for no more than the size check needs.
  for (JobNotice notice{}; LibPopNotice(handle, &notice) == LIB_OK && notice.code != LIB_NOTICE_NONE;) {
    EXPECT_NE(notice.code, LIB_NOTICE_ENGINE_GAVE_UP);
  }
  const std::string log = nginx_->accessLog();
  for (const auto& [name, bytes] : kGame) {
    EXPECT_TRUE(testsupport::readAll(downloads_.file(name)) == bytes) << name;
    const std::string path = "/game/" + name;
    EXPECT_GE(enginetest::bytesServed(log, 0, path, Requester::NotLibrary), static_cast<int64_t>(bytes.size())) << name;
    EXPECT_GT(enginetest::bytesServed(log, 0, path + ".torrent", Requester::NotLibrary), 0) << name;
  }
  const int64_t dataSize = static_cast<int64_t>(kGame[0].second.size());
  EXPECT_LT(enginetest::bytesServed(log, 0, "/game/data.pak", Requester::Library), dataSize / 2);

  // Finalised, the library leaves the engine to end by itself when idle; the
  // test does not wait for that and ends it.
  LibFinalize();
  endEngines();
  EXPECT_FALSE(enginetest::portAnswers(enginePort));
}

}  // namespace
