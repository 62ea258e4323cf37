// The engine program against real parts: nginx serving files and their
// metainfo, the engine process on a free port, driven over the protocol.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/localengine/EngineTestSupport.h"
#include "sys/ByteOrder.h"
#include "sys/ExecutableVersion.h"
#include "tests/support/PatternBytes.h"
#include "tests/support/Wait.h"

namespace {

using namespace enginetest;
namespace fs = std::filesystem;

class EngineTest : public testsupport::NginxSuite<EngineTest> {
 public:
  static void serve(testsupport::Nginx& nginx) {
    // Answers 503 (Retry-After 1) for the data files while the marker exists.
    nginx.addServerDirectives("location ~ \\.bin$ {\n"
                              "  if (-f " + nginx.root() + "/unavailable) {\n"
                              "    add_header Retry-After 1 always;\n"
                              "    return 503;\n"
                              "  }\n"
                              "}");
  }

 protected:
  void SetUp() override {
    ASSERT_TRUE(engine_.start());
    ASSERT_TRUE(client_.connect(engine_.port()));
    folder_ = downloads_.str();
  }

  // The second of the day a line of the access log was written.
  static int secondOf(const std::string& line) {
    const size_t at = line.find('[');
    const size_t colon = line.find(':', at);
    if (at == std::string::npos || colon == std::string::npos) return -1;
    return std::stoi(line.substr(colon + 1, 2)) * 3600 + std::stoi(line.substr(colon + 4, 2)) * 60 +
           std::stoi(line.substr(colon + 7, 2));
  }

  EngineProcess engine_;
  EngineClient client_;
  testsupport::TempDir downloads_;
  std::string folder_;
};

TEST_F(EngineTest, JobOfSeveralFilesArrivesByteIdentical) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"several/a.bin", testsupport::patternBytes(10000, 1)},
      {"several/b.bin", testsupport::patternBytes(3 * 1024 * 1024 + 17, 2)},
      {"several/c.bin", testsupport::patternBytes(1, 3)},
  };
  std::vector<ListedFile> listed;
  for (const auto& [path, bytes] : files) {
    publish(*nginx_, path, bytes);
    listed.push_back({folder_, fs::path(path).filename().string(), nginx_->httpUrl("/" + path),
                      static_cast<int64_t>(bytes.size())});
  }
  listed[2].name = "sub/c.bin";  // a name with a folder of its own
  ASSERT_TRUE(client_.speedMode(2));
  ASSERT_TRUE(client_.fileList(7, "0123456789abcdef0123456789abcdef", listed));

  const Message accepted = client_.waitFor(kAccepted);
  ASSERT_EQ(accepted.command, kAccepted);
  EXPECT_EQ(accepted.accepted().jobId, 7u);
  EXPECT_EQ(accepted.accepted().fileCount, 3u);
  EXPECT_EQ(accepted.accepted().totalSize, static_cast<int64_t>(10000 + 3 * 1024 * 1024 + 17 + 1));
  const Message finished = client_.waitFor(kFinished);
  ASSERT_EQ(finished.command, kFinished);
  EXPECT_EQ(finished.finished().jobId, 7u);
  EXPECT_EQ(finished.finished().filesDone, 3u);
  EXPECT_EQ(finished.finished().result, 0u);

  std::vector<std::string> donePaths;
  for (const Message& m : client_.seen) {
    if (m.command == kFileDone) donePaths.push_back(m.fileDone().path);
  }
  EXPECT_EQ(donePaths.size(), 3u);
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string local = folder_ + "/" + listed[i].name;
    EXPECT_EQ(testsupport::readAll(local), files[i].second) << local;
    EXPECT_NE(std::find(donePaths.begin(), donePaths.end(), local), donePaths.end()) << local;
  }
}

// Hundreds of small files: the job ends, every file arrives, and a file starts
// only once all but the window's width of the files before it are done. With
// an alert queue too small for the finished alerts, or a start budget far
// below the job, the end still comes.
TEST_F(EngineTest, JobOfHundredsOfFilesFinishesThroughABoundedWindow) {
  constexpr size_t kFiles = 300;
  std::vector<std::string> contents;
  std::vector<ListedFile> listed;
  for (size_t i = 0; i < kFiles; ++i) {
    char name[16];
    std::snprintf(name, sizeof(name), "f%03zu.bin", i);
    contents.push_back(testsupport::patternBytes(4096, static_cast<uint32_t>(i + 1)));
    publish(*nginx_, std::string("many/") + name, contents.back(), 1 << 14);
    listed.push_back({"", name, nginx_->httpUrl(std::string("/many/") + name), -1});
  }
  struct Case {
    const char* what;
    std::string options;
    size_t width;
  };
  const Case cases[] = {
      {"a window of four files", "--file-window 4", 4},
      {"alerts dropped from a queue of four", "--alert-queue 4 --file-window 64", 64},
      // About 60 files a second: the budget runs dry many times over, and the
      // files held back start on later seconds.
      {"a start budget of a few files a second", "--start-budget 1048576 --file-window 64", 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineProcess engine;
    ASSERT_TRUE(engine.start(c.options));
    EngineClient client;
    ASSERT_TRUE(client.connect(engine.port()));
    testsupport::TempDir downloads;
    for (ListedFile& f : listed) f.folder = downloads.str();
    ASSERT_TRUE(client.speedMode(2));
    ASSERT_TRUE(client.fileListInPieces(9, "", listed));

    const Message finished = client.waitFor(kFinished, std::chrono::minutes(3));
    ASSERT_EQ(finished.command, kFinished);
    EXPECT_EQ(finished.finished().result, 0u);
    EXPECT_EQ(finished.finished().filesDone, kFiles);
    size_t done = 0;
    for (const Message& m : client.seen) {
      if (m.command != kFileDone) continue;
      const std::string path = m.fileDone().path;
      const size_t index = std::stoul(path.substr(path.size() - 7, 3));
      // Started when at most width - 1 files before it were still running.
      EXPECT_LT(index, done + c.width) << path;
      ++done;
    }
    EXPECT_EQ(done, kFiles);
    for (size_t i = 0; i < kFiles; ++i) {
      ASSERT_EQ(testsupport::readAll(downloads.str() + "/" + listed[i].name), contents[i]) << listed[i].name;
    }
  }
}

TEST_F(EngineTest, FileDoneCarriesTheWholeUrlText) {
  publish(*nginx_, "alt/x.bin", testsupport::patternBytes(5000, 4));
  // The first alternative has no server behind it; the second carries the file.
  const std::string text = "http://127.0.0.1:" + std::to_string(testsupport::closedLoopbackPort().port) +
                           "/alt/x.bin|" + nginx_->httpUrl("/alt/x.bin");
  ASSERT_TRUE(client_.fileList(8, "", {{folder_, "x.bin", text, 5000}}));
  const Message done = client_.waitFor(kFileDone);
  ASSERT_EQ(done.command, kFileDone);
  EXPECT_EQ(done.fileDone().text, text);
  EXPECT_EQ(client_.waitFor(kFinished).finished().result, 0u);
  EXPECT_EQ(testsupport::readAll(folder_ + "/x.bin"), testsupport::patternBytes(5000, 4));
}

TEST_F(EngineTest, FileWithoutMetainfoGivesTheJobBackBeforeAnythingIsWritten) {
  publish(*nginx_, "partly/has.bin", testsupport::patternBytes(4000, 5));
  nginx_->addFile("partly/bare.bin", testsupport::patternBytes(4000, 6));
  ASSERT_TRUE(client_.fileList(9, "",
                               {{folder_, "has.bin", nginx_->httpUrl("/partly/has.bin"), 4000},
                                {folder_, "bare.bin", nginx_->httpUrl("/partly/bare.bin"), 4000}}));
  const Message finished = client_.waitFor(kFinished);
  ASSERT_EQ(finished.command, kFinished);
  EXPECT_EQ(finished.finished().jobId, 9u);
  EXPECT_NE(finished.finished().result, 0u);
  EXPECT_TRUE(fs::is_empty(folder_));
}

TEST_F(EngineTest, MetainfoOfAnotherSizeGivesTheJobBack) {
  publish(*nginx_, "sized/s.bin", testsupport::patternBytes(4000, 7));
  ASSERT_TRUE(client_.fileList(10, "", {{folder_, "s.bin", nginx_->httpUrl("/sized/s.bin"), 4001}}));
  const Message finished = client_.waitFor(kFinished);
  ASSERT_EQ(finished.command, kFinished);
  EXPECT_NE(finished.finished().result, 0u);
  EXPECT_TRUE(fs::is_empty(folder_));
}

TEST_F(EngineTest, WebSeedAnswering503IsAskedAgainWithinSeconds) {
  const std::string bytes = testsupport::patternBytes(2 * 1024 * 1024, 8);
  publish(*nginx_, "busy/w.bin", bytes);
  testsupport::writeAll(nginx_->root() + "/unavailable", "");
  ASSERT_TRUE(client_.speedMode(2));
  ASSERT_TRUE(client_.fileList(11, "", {{folder_, "w.bin", nginx_->httpUrl("/busy/w.bin"), 2 * 1024 * 1024}}));
  // The server is busy until the engine has met its 503 once.
  testsupport::waitFor([&] { return nginx_->accessLog().find("/busy/w.bin HTTP/1.1\" 503") != std::string::npos; }, 30s);
  fs::remove(nginx_->root() + "/unavailable");
  const Message finished = client_.waitFor(kFinished);
  ASSERT_EQ(finished.command, kFinished);
  EXPECT_EQ(finished.finished().result, 0u);
  EXPECT_EQ(testsupport::readAll(folder_ + "/w.bin"), bytes);

  // When the web seed asked after its first 503 (libtorrent alone waits about 70 s).
  int first503 = -1, nextSuccess = -1;
  std::istringstream log(nginx_->accessLog());
  for (std::string line; std::getline(log, line);) {
    if (line.find("/busy/w.bin HTTP") == std::string::npos) continue;
    if (line.find("\" 503 ") != std::string::npos && first503 < 0) first503 = secondOf(line);
    if (first503 >= 0 && nextSuccess < 0 && line.find("\" 206 ") != std::string::npos) nextSuccess = secondOf(line);
  }
  ASSERT_GE(first503, 0);
  ASSERT_GE(nextSuccess, 0);
  EXPECT_LT((nextSuccess - first503 + 86400) % 86400, 30);
}

TEST_F(EngineTest, HostileNamesWriteNothingOutsideTheFolderAndTheEngineGoesOn) {
  publish(*nginx_, "hostile/h.bin", testsupport::patternBytes(3000, 9));
  const std::string url = nginx_->httpUrl("/hostile/h.bin");
  testsupport::TempDir outside;
  const std::string target = outside.file("target");
  testsupport::writeAll(target, "untouched");
  fs::create_symlink(target, folder_ + "/link.bin");
  fs::create_directories(folder_ + "/real");
  fs::create_directory_symlink(outside.str(), folder_ + "/linkdir");

  const std::vector<std::string> names = {"../escape.bin", "/abs.bin", "a/../../b.bin", "", ".", "link.bin",
                                          "linkdir/h.bin"};
  uint32_t jobId = 100;
  for (const std::string& name : names) {
    ASSERT_TRUE(client_.fileList(++jobId, "", {{folder_, name, url, 3000}}));
    const Message failed = client_.waitFor(kFailed);
    ASSERT_EQ(failed.command, kFailed) << name;
    EXPECT_EQ(failed.failed().jobId, jobId) << name;
    EXPECT_STRNE(failed.failed().reason, "") << name;
  }
  EXPECT_EQ(testsupport::readAll(target), "untouched");
  EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(downloads_.path().parent_path() / "escape.bin"));

  // A good job on the same connection still completes.
  ASSERT_TRUE(client_.fileList(200, "", {{folder_, "real/h.bin", url, 3000}}));
  EXPECT_EQ(client_.waitFor(kFinished).finished().result, 0u);
  EXPECT_EQ(testsupport::readAll(folder_ + "/real/h.bin"), testsupport::patternBytes(3000, 9));
}

TEST_F(EngineTest, HostileFramesCloseOnlyTheirConnection) {
  const std::vector<std::pair<const char*, std::string>> frames = {
      {"huge body length", std::string("\x00\x01\x0e\x00\x00\x00\x00\x00\x00\x00\xff\xff\xff\x7f", 14)},
      {"unknown command", testsupport::frame(256, 99, std::string(8, '\0'))},
      {"message of the engine sent to it", testsupport::frame(256, 4, std::string(20, '\0'))},
      {"short stop", testsupport::frame(256, 3, std::string(2, '\0'))},
  };
  for (const auto& [what, bytes] : frames) {
    EngineClient hostile;
    ASSERT_TRUE(hostile.connect(engine_.port()));
    ASSERT_TRUE(hostile.send(bytes));
    EXPECT_TRUE(hostile.closedByEngine()) << what;
  }
  // The first connection is still served.
  ASSERT_TRUE(client_.stateRequest());
  const Message state = client_.waitFor(kState);
  ASSERT_EQ(state.command, kState);
  EXPECT_EQ(state.state().state, 0u);
}

TEST_F(EngineTest, UrlWithoutTerminatorEndsAtTheBodysEnd) {
  // A whole list whose last text runs to the end of a body that needs no padding.
  const auto field = [](std::string text, size_t size) {
    text.resize(size, '\0');
    return text;
  };
  std::string body;
  sys::appendLittleEndian(body, uint32_t{12});
  sys::appendLittleEndian(body, uint32_t{1});
  body += field("", 33);
  body += std::string(2, '\0');
  sys::appendLittleEndian(body, int64_t{100});
  body += field(folder_, 260);
  body += field("t.bin", 260);
  std::string url = nginx_->httpUrl("/nowhere/t.bin");
  while ((14 + body.size() + url.size()) % 8 != 0) url += "x";
  body += url;
  std::string frame = testsupport::frame(258, 14, body);
  ASSERT_EQ(frame.size(), 14 + body.size()) << "no padding, so no terminator";
  ASSERT_TRUE(client_.send(frame));
  // The file has no metainfo there: the job comes back, and nothing is written.
  const Message finished = client_.waitFor(kFinished);
  ASSERT_EQ(finished.command, kFinished);
  EXPECT_EQ(finished.finished().jobId, 12u);
  EXPECT_NE(finished.finished().result, 0u);
  EXPECT_TRUE(fs::is_empty(folder_));
}

TEST_F(EngineTest, SecondInstanceFindsThePortTakenAndEndsQuietly) {
  EngineProcess second;
  // Same port as the running engine.
  const std::string command = std::string(QDX_ENGINE_PATH) + " --port " + std::to_string(engine_.port()) +
                              " --folder '" + second.folder() + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
  ASSERT_TRUE(client_.stateRequest());
  EXPECT_EQ(client_.waitFor(kState).command, kState);
}


// One state request over bash's /dev/tcp as the given user ("" for this one);
// the bytes of the answer that came, or -1 when the command could not run.
int stateBytesAs(const std::string& user, uint16_t port) {
  const std::string script = "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) +
                             "; printf '\\000\\001\\026\\000\\000\\000\\000\\000\\000\\000\\002\\000\\000\\000\\000\\000' >&3;"
                             " timeout 10 head -c 16 <&3 | wc -c";
  const std::string prefix = user.empty() ? "" : "runuser -u " + user + " -- ";
  FILE* out = popen((prefix + "bash -c \"" + script + "\" 2>/dev/null").c_str(), "r");
  if (!out) return -1;
  char line[64] = {};
  const bool got = fgets(line, sizeof line, out) != nullptr;
  pclose(out);
  return got ? std::atoi(line) : -1;
}

TEST(EngineProcessTest, OnlyProcessesOfItsOwnUserAreServed) {
  EngineProcess engine;
  ASSERT_TRUE(engine.start());
  EXPECT_EQ(stateBytesAs("", engine.port()), 16);
  if (stateBytesAs("nobody", engine.port()) < 0) GTEST_SKIP() << "cannot run as another user here";
  EXPECT_EQ(stateBytesAs("nobody", engine.port()), 0);
}

TEST(EngineProcessTest, CarriesItsVersionNote) {
  EXPECT_EQ(sys::executableFileVersion(QDX_ENGINE_PATH), QDX_ENGINE_VERSION);
}

TEST(EngineProcessTest, EndsByItselfWhenIdle) {
  EngineProcess engine;
  ASSERT_TRUE(engine.start("--idle-exit 1"));
  {
    EngineClient client;
    ASSERT_TRUE(client.connect(engine.port()));
    ASSERT_TRUE(client.stateRequest());
    EXPECT_EQ(client.waitFor(kState).command, kState);
  }
  EXPECT_EQ(engine.exitCode(), 0);
}

// A 16 MiB file system: too small for the file before its first byte, or
// taken by someone else while the file downloads. The notice comes, and the
// engine goes on serving.
TEST(EngineProcessTest, FullFileSystemGivesTheDiskFullNotice) {
  const struct {
    const char* what;
    int64_t size;
    bool fillDuring;
  } cases[] = {{"too small from the start", 20 << 20, false}, {"filled up during the download", 8 << 20, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::SmallFileSystem small(16);
    if (!small.available()) GTEST_SKIP() << "cannot mount a small file system here";
    testsupport::Nginx nginx;
    ASSERT_TRUE(nginx.start());
    publish(nginx, "big.bin", testsupport::patternBytes(c.size, 12));
    EngineProcess engine;
    ASSERT_TRUE(engine.start());
    EngineClient client;
    ASSERT_TRUE(client.connect(engine.port()));
    ASSERT_TRUE(client.speedMode(c.fillDuring ? 1 : 2));  // slow, so that the space goes while it runs
    ASSERT_TRUE(client.fileList(5, "", {{small.str(), "big.bin", nginx.httpUrl("/big.bin"), c.size}}));
    if (c.fillDuring) {
      ASSERT_EQ(client.waitFor(kProgress).command, kProgress);
      std::system(("head -c 16M /dev/zero > '" + small.file("filler") + "' 2>/dev/null").c_str());
    }
    const Message notice = client.waitFor(kNotice);
    ASSERT_EQ(notice.command, kNotice);
    EXPECT_EQ(notice.notice().jobId, 5u);
    EXPECT_EQ(notice.notice().code, 1u);
    ASSERT_TRUE(client.stateRequest());
    EXPECT_EQ(client.waitFor(kState).command, kState);
  }
}


struct Restart {
  bool resume;         // the answer to the question
  const char* signal;  // how the engine ended
  bool savedAfterHalf; // wait for resume data with the first MiB (KILL)
};

// How a case is shown in test names and failures.
void PrintTo(const Restart& r, std::ostream* out) {
  *out << (r.resume ? "yes" : "no") << " after SIG" << r.signal;
}

class EngineResumeTest : public ::testing::TestWithParam<Restart> {};

// The engine ended part-way through a file and started again: the resume
// question comes, "yes" goes on from the saved state, "no" starts again. A
// killed engine has its periodic record; one asked to end writes its own.
TEST_P(EngineResumeTest, RestartAsksAndContinuesOrStartsAgain) {
  const bool resume = GetParam().resume;
  const int64_t size = 6 << 20;
  const std::string bytes = testsupport::patternBytes(size, 13);
  testsupport::Nginx nginx;
  ASSERT_TRUE(nginx.start());
  publish(nginx, "r.bin", bytes);
  testsupport::TempDir downloads;
  const std::vector<ListedFile> files = {{downloads.str(), "r.bin", nginx.httpUrl("/r.bin"), size}};
  // Hosts use the download folder as the key.
  const std::string key = "/home/player/Games/x";

  EngineProcess engine;
  const std::string keyFolder = engine.folder() + "/resume/2f686f6d652f706c617965722f47616d65732f78";
  ASSERT_TRUE(engine.start());
  {
    EngineClient client;
    ASSERT_TRUE(client.connect(engine.port()));
    ASSERT_TRUE(client.speedMode(1));  // the slow rate, so that it can be caught part-way
    ASSERT_TRUE(client.fileList(3, key, files));
    // Part of the file is there and, for a killed engine, resume data with its
    // first MiB (four pieces) saved.
    bool partWay = false;
    for (int i = 0; i < 200 && !partWay; ++i) {
      const Message progress = client.waitFor(kProgress);
      ASSERT_EQ(progress.command, kProgress);
      partWay = progress.progress().doneBytes >= (1 << 20) &&
                (!GetParam().savedAfterHalf || savedPieces(engine.folder()) >= 4);
    }
    ASSERT_TRUE(partWay);
    engine.stop(GetParam().signal);
  }
  EXPECT_TRUE(fs::exists(keyFolder + "/0.resume")) << "named by the key in hexadecimal";
  const size_t logBefore = nginx.accessLog().size();

  ASSERT_TRUE(engine.start());
  EngineClient client;
  ASSERT_TRUE(client.connect(engine.port()));
  ASSERT_TRUE(client.speedMode(2));
  ASSERT_TRUE(client.fileList(4, key, files));
  const Message accepted = client.waitFor(kAccepted);
  ASSERT_EQ(accepted.command, kAccepted);
  const Message question = client.waitFor(kResumeQuestion);
  ASSERT_EQ(question.command, kResumeQuestion);
  EXPECT_EQ(question.resumeQuestion().jobId, 4u);
  ASSERT_TRUE(client.resumeAnswer(accepted.accepted().engineJobId, 4, resume));
  const Message finished = client.waitFor(kFinished);
  ASSERT_EQ(finished.command, kFinished);
  EXPECT_EQ(finished.finished().result, 0u);
  EXPECT_EQ(testsupport::readAll(downloads.file("r.bin")), bytes);

  const int64_t served = bytesServed(nginx.accessLog(), logBefore, "/r.bin");
  if (resume) {
    // At least the first MiB was saved; exactly that much when the engine ended
    // right after the record of its fourth piece.
    EXPECT_LE(served, size - (1 << 20));
  } else {
    EXPECT_GE(served, size);
  }
  EXPECT_FALSE(fs::exists(keyFolder));
}

INSTANTIATE_TEST_SUITE_P(Answers, EngineResumeTest,
                         ::testing::Values(Restart{true, "KILL", true}, Restart{false, "KILL", true},
                                           Restart{true, "TERM", false}),
                         [](const ::testing::TestParamInfo<Restart>& info) {
                           return std::string(info.param.resume ? "Yes" : "No") + "After" + info.param.signal;
                         });

// A stopped job keeps its state: handed over again it is asked about and goes
// on from where it stopped.
TEST(EngineStopTest, StoppedJobResumesWhereItStopped) {
  const int64_t size = 4 << 20;
  const std::string bytes = testsupport::patternBytes(size, 17);
  testsupport::Nginx nginx;
  ASSERT_TRUE(nginx.start());
  publish(nginx, "stop.bin", bytes);
  testsupport::TempDir downloads;
  const std::vector<ListedFile> files = {{downloads.str(), "stop.bin", nginx.httpUrl("/stop.bin"), size}};
  EngineProcess engine;
  ASSERT_TRUE(engine.start());
  EngineClient client;
  ASSERT_TRUE(client.connect(engine.port()));
  ASSERT_TRUE(client.speedMode(1));
  ASSERT_TRUE(client.fileList(1, "stopped", files));
  const Message accepted = client.waitFor(kAccepted);
  ASSERT_EQ(accepted.command, kAccepted);
  for (Message p = client.waitFor(kProgress); p.command == kProgress && p.progress().doneBytes < (1 << 20);) {
    p = client.waitFor(kProgress);
  }
  ASSERT_TRUE(client.stopJob(1, accepted.accepted().engineJobId));
  ASSERT_TRUE(client.stateRequest());
  const Message state = client.waitFor(kState);
  ASSERT_EQ(state.command, kState);
  EXPECT_EQ(state.state().state, 0u) << "nothing downloads after the stop";
  const size_t logBefore = nginx.accessLog().size();

  const Message finished = finishedAfterResumeAnswer(client, 2, "stopped", files, true);
  ASSERT_EQ(finished.command, kFinished);
  EXPECT_EQ(finished.finished().result, 0u);
  EXPECT_TRUE(testsupport::readAll(downloads.file("stop.bin")) == bytes);
  EXPECT_LT(bytesServed(nginx.accessLog(), logBefore, "/stop.bin"), size - (1 << 20) + 1);
}


// Metainfo and web seed over HTTPS, trusted as the library trusts: OpenSSL's
// default paths, here the suite's test CA alone.
class EngineHttpsTest : public testsupport::NginxSuite<EngineHttpsTest> {
 public:
  static void serve(testsupport::Nginx& nginx) {
    nginx.addSite({"127.0.0.1", certificates().issue({"127.0.0.1"})});
  }
};

TEST_F(EngineHttpsTest, TrustedServerCarriesTheJob) {
  publish(*nginx_, "s/t.bin", testsupport::patternBytes(300000, 14));
  EngineProcess engine;
  ASSERT_TRUE(engine.start());
  EngineClient client;
  ASSERT_TRUE(client.connect(engine.port()));
  testsupport::TempDir downloads;
  ASSERT_TRUE(client.fileList(1, "", {{downloads.str(), "t.bin", nginx_->httpsUrl("/s/t.bin"), 300000}}));
  const Message finished = client.waitFor(kFinished);
  ASSERT_EQ(finished.command, kFinished);
  EXPECT_EQ(finished.finished().result, 0u);
  EXPECT_EQ(testsupport::readAll(downloads.file("t.bin")), testsupport::patternBytes(300000, 14));
}

TEST_F(EngineHttpsTest, UntrustedServerGivesTheJobBack) {
  publish(*nginx_, "s/u.bin", testsupport::patternBytes(3000, 15));
  testsupport::TestCertificates otherCa("other CA");
  EngineProcess engine;
  ASSERT_TRUE(engine.start("", true, "SSL_CERT_FILE='" + otherCa.caFile() + "'"));
  EngineClient client;
  ASSERT_TRUE(client.connect(engine.port()));
  testsupport::TempDir downloads;
  ASSERT_TRUE(client.fileList(2, "", {{downloads.str(), "u.bin", nginx_->httpsUrl("/s/u.bin"), 3000}}));
  const Message finished = client.waitFor(kFinished);
  ASSERT_EQ(finished.command, kFinished);
  EXPECT_NE(finished.finished().result, 0u);
  EXPECT_TRUE(fs::is_empty(downloads.path()));
}


// A file already whole in the folder (the job handed over again after it ended
// unseen) is checked, not fetched; one whose second half is damaged gets only
// what does not match.
TEST(EngineCheckTest, BytesAlreadyThereAreCheckedNotFetchedAgain) {
  const int64_t size = 4 << 20;
  const std::string whole = testsupport::patternBytes(size, 31);
  const std::string other = testsupport::patternBytes(size, 32);
  testsupport::Nginx nginx;
  ASSERT_TRUE(nginx.start());
  publish(nginx, "whole.bin", whole);
  publish(nginx, "half.bin", other);
  testsupport::TempDir downloads;
  testsupport::writeAll(downloads.file("whole.bin"), whole);
  testsupport::writeAll(downloads.file("half.bin"), other.substr(0, size / 2) + std::string(size / 2, 'x'));

  EngineProcess engine;
  ASSERT_TRUE(engine.start());
  EngineClient client;
  ASSERT_TRUE(client.connect(engine.port()));
  ASSERT_TRUE(client.speedMode(2));
  ASSERT_TRUE(client.fileList(1, "",
                              {{downloads.str(), "whole.bin", nginx.httpUrl("/whole.bin"), size},
                               {downloads.str(), "half.bin", nginx.httpUrl("/half.bin"), size}}));
  const Message finished = client.waitFor(kFinished);
  ASSERT_EQ(finished.command, kFinished);
  EXPECT_EQ(finished.finished().result, 0u);
  EXPECT_TRUE(testsupport::readAll(downloads.file("whole.bin")) == whole);
  EXPECT_TRUE(testsupport::readAll(downloads.file("half.bin")) == other);
  // At most the one byte of the probe that asks whether the server serves ranges.
  EXPECT_LE(bytesServed(nginx.accessLog(), 0, "/whole.bin"), 1);
  EXPECT_LE(bytesServed(nginx.accessLog(), 0, "/half.bin"), size / 2 + (1 << 20));
}

}  // namespace
