// The qdxdl program as a user runs it: a child process against a real nginx,
// judged by its exit status, its output and the files it leaves.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "sys/File.h"
#include "tests/cli/ChildProgram.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/Nginx.h"
#include "tests/support/TempDir.h"

namespace {

using clitest::ChildProgram;
using clitest::ProgramResult;
using clitest::runProgram;
using testsupport::Nginx;
using testsupport::TempDir;

const std::string kQdxdl = QDXDL_BINARY;

// Bytes that differ from file to file and position to position, so that a byte
// out of place or a file swapped for another shows.
std::string patternBytes(size_t size, unsigned seed) {
  // The same size and seed give the same bytes, so a test can compute the expected content again
  // instead of keeping it. A shorter result is a prefix of a longer one with the same seed: the
  // 1000 bytes of changing-short.bin are the first half of changing.bin.
  std::string bytes(size, '\0');
  // Unsigned arithmetic wraps by definition, so the sequence is the same on every platform with a
  // 32-bit int.
  uint32_t state = seed * 2654435761u + 1;
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    // The top byte is taken because the low bits of such a generator repeat after a few steps: the
    // lowest byte would come round every 256 bytes and hide a block moved by that distance.
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

// A newline ends a line and does not begin another: "a\nb" and "a\nb\n" both give two lines. The
// tests that expect one line on standard error count on this, and an unfinished last line is still
// counted.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// The whole line must match, so two progress lines run together or a stray prefix fail. The speed
// is left open (.+), since it changes from run to run.
bool isProgressLine(const std::string& line) {
  static const std::regex progress(
      R"(\S+ \[\d+/\d+\]  [0-9.]+ (Bytes|KB|MB|GB) / [0-9.]+ (Bytes|KB|MB|GB)  elapsed \d\d:\d\d:\d\d  )"
      R"(left (\d\d:\d\d:\d\d|--:--:--)  .+)");
  return std::regex_match(line, progress);
}

// The child inherits the suite's trust in the test CA alone.
class QdxdlTest : public testsupport::NginxSuite<QdxdlTest> {
 public:
  // $http_range is nginx's name for the request's Range header. It is empty when the header is
  // absent, and nginx's "if" takes that as false, so one address answers a plain GET with the file
  // itself and a ranged request with something else. The sites below rest on this to pass the size
  // check and then fail in the download.
  static void serve(Nginx& nginx) {
    nginx.addSite({"127.0.0.1", certificates().issue({"127.0.0.1"})});
    // A file whose ranged downloads get another, shorter file than the size check
    // (a plain GET) was told about.
    nginx.addServerDirectives(
        "location = /files/changing.bin { if ($http_range) { rewrite ^ /files/changing-short.bin last; } }");
    // Files that pass both size checks (plain GETs) and fail when downloaded
    // (ranged): one gone, one far larger than announced.
    nginx.addServerDirectives("location = /files/gone-on-download.bin { if ($http_range) { return 404; } }");
    nginx.addServerDirectives(
        "location = /files/grows.bin { if ($http_range) { rewrite ^ /files/grown.bin last; } }");
  }
  static void SetUpTestSuite() {
    NginxSuite::SetUpTestSuite();
    // The child's service log goes to a folder of the test.
    dataHome_ = std::make_unique<TempDir>();
    // Set in this process, the variable is inherited by the children started later, so it must be
    // in place before the first run. Tests that look into the child's data folder find it below
    // dataHome_.
    setenv("XDG_DATA_HOME", dataHome_->str().c_str(), 1);
    // Runs that are about the direct route go without an engine route, as a
    // build without a publisher's update address does; the engine's steps would
    // be lines of their own.
    directOnly_ = dataHome_->file("direct-only.conf");
    testsupport::writeAll(directOnly_, "update-manifest=\n");
  }
  static void TearDownTestSuite() {
    NginxSuite::TearDownTestSuite();
    // The pointer is static, so without the reset the folder object would live on until the test
    // program exits.
    dataHome_.reset();
  }

 protected:
  // Serves a list of the given paths (CRLF line ends) and returns its HTTPS URL.
  static std::string serveList(const std::string& name, const std::vector<std::string>& paths) {
    std::string list;
    // The list holds absolute URLs, one to a line; the program gets no base address from anywhere
    // else.
    for (const std::string& path : paths) list += nginx_->httpsUrl(path) + "\r\n";
    nginx_->addFile(name, list);
    return nginx_->httpsUrl("/" + name);
  }

  // These two are shared by the suite's tests, so whatever a test leaves below dataHome_ is there
  // for the next one. work_ is made anew with each test's fixture, which is why several tests can
  // use the same folder name "out".
  static inline std::unique_ptr<TempDir> dataHome_;
  static inline std::string directOnly_;
  TempDir work_;
};

TEST_F(QdxdlTest, ListOverHttpsArrivesWholeWithOneProgressLinePerSecondOnAPipe) {
  // The sizes add up to 1,300,000 bytes, and 1,300,000 / 1,048,576 is the 1.24 MB expected in the
  // first and last lines.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"files/setup.exe", patternBytes(600000, 1)},
      {"files/data1.bin", patternBytes(500000, 2)},
      {"files/deep/readme.txt", patternBytes(200000, 3)},
  };
  std::vector<std::string> paths;
  for (const auto& [path, bytes] : files) {
    nginx_->addFile(path, bytes);
    paths.push_back("/" + path);
  }
  const std::string list = serveList("good-list.txt", paths);
  // The dialog's settings file: its own names are accepted, the library's applied.
  const std::string settings = work_.file("settings.conf");
  // The list-url here is not the list the test serves. The run can succeed only by taking the list
  // given on the command line.
  testsupport::writeAll(settings, "# test\nlist-url=http://unused.example/list.txt\nrelay-host=\nupdate-manifest=\n");
  // Neither the folder nor its parents exist, so the program has to create the whole path.
  const std::string folder = work_.file("not/yet/there");

  // The slow rate (384 KiB/s) makes the 1.3 MB take several seconds.
  const auto start = std::chrono::steady_clock::now();
  // At 384 KiB/s, 1,300,000 bytes need about 3.3 seconds, long enough for the two progress lines
  // asked for below.
  const ProgramResult run = runProgram(kQdxdl, {"--slow", "--settings", settings, list, folder});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  for (const auto& [path, bytes] : files) {
    // Files arrive side by side under their last path part: files/deep/readme.txt becomes
    // readme.txt directly in the folder.
    const std::string name = path.substr(path.rfind('/') + 1);
    // Compared inside EXPECT_TRUE so that a difference prints the name and not hundreds of
    // kilobytes of binary data.
    EXPECT_TRUE(testsupport::readAll(folder + "/" + name) == bytes) << name << " differs";
  }

  // A pipe gets whole lines, never the terminal's carriage returns.
  EXPECT_EQ(run.out.find('\r'), std::string::npos);
  const std::vector<std::string> lines = linesOf(run.out);
  // An assertion that stops the test, because front() and back() need lines to exist, and the
  // first and last must be different ones.
  ASSERT_GE(lines.size(), 2u) << run.out;
  EXPECT_EQ(lines.front(), "3 files, 1.24 MB, into " + folder + "/");
  // rfind with position 0 can match at the start and nowhere else, so comparing with 0 tests for a
  // prefix. The end of the line, which holds the time taken, is left open. Other tests here check
  // error texts in the same way.
  EXPECT_EQ(lines.back().rfind("done: 3 files, 1.24 MB in ", 0), 0u) << lines.back();
  int progress = 0;
  // Everything between the opening line and the "done" line must be progress; a warning or an
  // engine message among them would fail here.
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    EXPECT_TRUE(isProgressLine(lines[i])) << lines[i];
    ++progress;
  }
  EXPECT_GE(progress, 2) << run.out;
  // The measured time also covers starting the child and fetching the list, so it is an upper
  // limit: a run of 3.4 seconds may show at most 4 lines.
  EXPECT_LE(progress, static_cast<int>(seconds) + 1) << run.out;
}

TEST_F(QdxdlTest, AnEmptyListedFileIsCreatedEmptyAndTheRunSucceeds) {
  nginx_->addFile("files/empty.txt", "");
  nginx_->addFile("files/full.bin", patternBytes(3000, 7));
  // The empty file is listed first, and the full one after it must arrive as well: a size of zero
  // neither ends the run nor counts as a failed download.
  const std::string list = serveList("with-empty-list.txt", {"/files/empty.txt", "/files/full.bin"});
  const std::string folder = work_.file("out");
  const ProgramResult run = runProgram(kQdxdl, {"--settings", directOnly_, "--relay", "", "--quiet", list, folder});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(sys::fileSize(folder + "/empty.txt"), 0);
  EXPECT_TRUE(testsupport::readAll(folder + "/full.bin") == patternBytes(3000, 7));
}

TEST_F(QdxdlTest, ABuildThatNamesNoPublisherDownloadsDirectWithNoEngineUpdate) {
  // No manifest, no engine in the engine folder, no packaged engine: the build's
  // defaults but for a packaged engine the machine may hold.
  nginx_->addFile("files/direct.bin", patternBytes(5000, 8));
  const std::string list = serveList("direct-list.txt", {"/files/direct.bin"});
  const std::string settings = work_.file("no-engine.conf");
  // directOnly_ is not used here because it sets update-manifest itself, which would hide the
  // build's own default, the very thing under test.
  testsupport::writeAll(settings, "packaged-engine=\n");
  const std::string serviceLog = dataHome_->str() + "/Tavrel/qdxDownloadV32/config/service.log";
  // Earlier runs of the suite may have written to this log. Removing it leaves the lines of this
  // run alone to be searched; removing a file that does not exist is no error.
  std::filesystem::remove(serviceLog);
  const ProgramResult run =
      runProgram(kQdxdl, {"--relay", "", "--quiet", "--settings", settings, list, work_.file("direct")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(testsupport::readAll(work_.file("direct/direct.bin")) == patternBytes(5000, 8));
  const std::string log = testsupport::readAll(serviceLog);
  // Words that an engine update or an engine run would leave in the service log. Finding any of
  // them means the run tried the engine route before going direct.
  for (const char* line : {"Begin Update", "Patch", "Run Binary", "localClosed"}) {
    EXPECT_EQ(log.find(line), std::string::npos) << line << " in:\n" << log;
  }
}

TEST_F(QdxdlTest, VersionAndHelpAnswerWithoutDownloading) {
  const ProgramResult version = runProgram(kQdxdl, {"--version"});
  EXPECT_EQ(version.status, 0);
  // Fixes the form and not the number: 1.2 and 1.2.3 both pass, while a missing newline or a
  // second line fails.
  EXPECT_TRUE(std::regex_match(version.out, std::regex(R"(qdxdl \d+\.\d+(\.\d+)*\n)"))) << version.out;
  const ProgramResult help = runProgram(kQdxdl, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
}

TEST_F(QdxdlTest, FailuresEndWithStatusOneAndOneLineReason) {
  nginx_->addFile("files/present.bin", patternBytes(1000, 4));
  nginx_->addFile("files/changing.bin", patternBytes(2000, 6));
  nginx_->addFile("files/changing-short.bin", patternBytes(1000, 6));
  // Line ends and blanks but no address: the list is fetched well and is refused for what it
  // holds.
  nginx_->addFile("empty-list.txt", "\r\n  \r\n");

  struct Case {
    const char* what;
    std::string listUrl;
    // The beginning of the expected error text, not the whole. A case that ends in a newline fixes
    // its line to the end.
    std::string reason;
  };
  // The serveList calls run while the table is built, so each list is being served before the
  // first child starts. The cases go from the fetch of the list, through its content and the size
  // check, to a file that arrives with 1000 bytes where 2000 were announced.
  const std::vector<Case> cases = {
      {"a list URL nobody answers", "http://127.0.0.1:1/list.txt",
       "qdxdl: cannot fetch the download list from http://127.0.0.1:1/list.txt"},
      {"a list URL that is not found", nginx_->httpsUrl("/no-such-list.txt"),
       "qdxdl: cannot fetch the download list from "},
      {"a list with no address", nginx_->httpsUrl("/empty-list.txt"), "qdxdl: the download list at "},
      {"a list naming a missing file", serveList("missing-list.txt", {"/files/present.bin", "/files/gone.bin"}),
       "qdxdl: checking the file sizes failed: " + nginx_->httpsUrl("/files/gone.bin") + ": HTTP 404\n"},
      {"a list naming one file twice", serveList("twice-list.txt", {"/files/present.bin", "/files/present.bin"}),
       "qdxdl: the download list names the same file twice"},
      {"a file that is not the size the servers announced", serveList("changing-list.txt", {"/files/changing.bin"}),
       "qdxdl: the files in "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProgramResult run =
        runProgram(kQdxdl, {"--settings", directOnly_, "--relay", "", "--quiet", c.listUrl, work_.file("out")});
    // 1 stands for a run that failed; arguments or settings that are refused end with 2, as
    // BadArgumentsExitTwoWithTheUsage checks.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind(c.reason, 0), 0u) << run.err;
    // The prefix check above would also accept further lines after the reason, so the lines are
    // counted separately.
    EXPECT_EQ(linesOf(run.err).size(), 1u) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(QdxdlTest, NotEnoughSpaceIsKnownBeforeAnyByteIsWritten) {
  testsupport::SmallFileSystem small(1);
  // Without the right to mount, the test is reported as skipped. GTEST_SKIP also leaves the
  // function, so nothing below runs on a file system that is not there.
  if (!small.available()) GTEST_SKIP() << "mounting a small file system needs root";
  nginx_->addFile("files/large.bin", patternBytes(3000000, 5));
  const std::string list = serveList("large-list.txt", {"/files/large.bin"});

  const ProgramResult run = runProgram(kQdxdl, {"--settings", directOnly_, "--relay", "", list, small.file("out")});
  EXPECT_EQ(run.status, 1);
  // 3,000,000 / 1,048,576 gives the 2.86 MB needed. The space found follows in the message and is
  // left open, as it depends on the file system.
  EXPECT_EQ(run.err.rfind("qdxdl: not enough space in " + small.file("out") + "/: 2.86 MB needed, ", 0), 0u)
      << run.err;
  // A late check would end with the same status but leave part of the file behind; this line tells
  // the two apart.
  EXPECT_FALSE(testsupport::readAll(small.file("out/large.bin")).size() > 0);
}

TEST_F(QdxdlTest, AFailedFileIsToldOnOneLineWithItsUrlAndWhy) {
  // serve() answers this address with 404 once a Range header is sent. The plain GET of the size
  // check still sees 1000 bytes, so the failure falls in the download itself.
  nginx_->addFile("files/gone-on-download.bin", patternBytes(1000, 8));
  const std::string list = serveList("gone-list.txt", {"/files/gone-on-download.bin"});
  const ProgramResult run =
      runProgram(kQdxdl, {"--settings", directOnly_, "--relay", "", "--quiet", list, work_.file("out")});
  EXPECT_EQ(run.status, 1);
  // The whole text is compared, so a second line or a missing newline fails as well.
  EXPECT_EQ(run.err, "qdxdl: " + nginx_->httpsUrl("/files/gone-on-download.bin") + ": HTTP 404\n");
  EXPECT_EQ(run.out, "");
}

TEST_F(QdxdlTest, AFileLargerThanAnnouncedIsToldWithoutANegativeSize) {
  testsupport::SmallFileSystem small(1);
  if (!small.available()) GTEST_SKIP() << "mounting a small file system needs root";
  // 100 KB announced, 3 MB sent: more than the file system holds.
  nginx_->addFile("files/grows.bin", patternBytes(100000, 9));
  // Ranged requests for grows.bin are rewritten to this file, which is 30 times the size
  // announced.
  nginx_->addFile("files/grown.bin", patternBytes(3000000, 9));
  const std::string list = serveList("grows-list.txt", {"/files/grows.bin"});
  const ProgramResult run =
      runProgram(kQdxdl, {"--settings", directOnly_, "--relay", "", "--quiet", list, small.file("out")});
  EXPECT_EQ(run.status, 1);
  const std::string prefix = "qdxdl: " + nginx_->httpsUrl("/files/grows.bin") + ": ";
  EXPECT_EQ(run.err.rfind(prefix, 0), 0u) << run.err;
  // The search starts after the prefix, so the words must stand in the reason that follows the
  // URL.
  EXPECT_NE(run.err.find("larger than announced", prefix.size()), std::string::npos) << run.err;
  // Announced less received would be 100,000 - 3,000,000 = -2,900,000. A blank followed by a minus
  // sign is how such a number would show in the message.
  EXPECT_EQ(run.err.find(" -"), std::string::npos) << run.err;
  EXPECT_EQ(linesOf(run.err).size(), 1u) << run.err;
}

TEST_F(QdxdlTest, InterruptStopsTheJobAndExitsNonZero) {
  // At the slow rate 8,000,000 bytes take about 20 seconds, which leaves ample time for the signal
  // to land in the middle of the file.
  const std::string bytes = patternBytes(8000000, 6);
  nginx_->addFile("files/slow.bin", bytes);
  const std::string list = serveList("slow-list.txt", {"/files/slow.bin"});
  const std::string folder = work_.file("interrupted");

  // Run without --quiet, because the test waits for a progress line on the child's output.
  ChildProgram child(kQdxdl, {"--settings", directOnly_, "--slow", "--relay", "", list, folder});
  // Interrupt once bytes are flowing: the first progress line shows that.
  ASSERT_TRUE(child.readUntil([](const std::string& out) { return out.find(" [1/1] ") != std::string::npos; },
                              std::chrono::seconds(60)))
      << child.out() << child.err();
  child.signal(SIGINT);
  // 130 is 128 plus 2, the number of SIGINT: the status a shell reports for a program ended by
  // that signal.
  EXPECT_EQ(child.wait(std::chrono::seconds(60)), 130);
  EXPECT_EQ(child.err(), "qdxdl: interrupted: the download was stopped\n");
  // What arrived stays; the job did not run on to the end.
  const int64_t kept = static_cast<int64_t>(testsupport::readAll(folder + "/slow.bin").size());
  // The two limits together show an interrupt in mid-file: some bytes were written and kept, and
  // fewer than the whole.
  EXPECT_GT(kept, 0);
  EXPECT_LT(kept, static_cast<int64_t>(bytes.size()));
}

// Body bytes of the ranged answers (206) nginx logged for path after the first
// `from` characters of its access log.
int64_t rangedBytesSince(const std::string& log, size_t from, const std::string& path) {
  int64_t bytes = 0;
  // In nginx's usual log format the number of body bytes follows the status, as in "GET
  // /files/killed.bin HTTP/1.1" 206 5000. The marker ends with the blank after 206, so the number
  // begins right behind it.
  const std::string marker = path + " HTTP/1.1\" 206 ";
  for (size_t at = log.find(marker, from); at != std::string::npos; at = log.find(marker, at + 1)) {
    // atoll stops at the first character that is not a digit, so the rest of the log line does no
    // harm. Several ranged answers for one path are added up.
    bytes += std::atoll(log.c_str() + at + marker.size());
  }
  return bytes;
}

TEST_F(QdxdlTest, AKilledRunIsContinuedByTheNextWithOnlyTheMissingBytes) {
  const std::string bytes = patternBytes(8000000, 7);
  nginx_->addFile("files/killed.bin", bytes);
  const std::string list = serveList("killed-list.txt", {"/files/killed.bin"});
  const std::string folder = work_.file("killed");
  const std::string local = folder + "/killed.bin";
  {
    // The slow rate keeps the 8,000,000 bytes under way for about 20 seconds, so the kill comes
    // before the file is complete.
    ChildProgram child(kQdxdl, {"--slow", "--relay", "", list, folder});
    ASSERT_TRUE(child.readUntil([](const std::string& out) { return out.find(" [1/1] ") != std::string::npos; },
                                std::chrono::seconds(60)))
        << child.out() << child.err();
    // No chance to tidy up: what the run wrote down so far is all there is.
    child.signal(SIGKILL);
    // A child ended by a signal has no exit status of its own; wait() gives -1 for it here.
    EXPECT_EQ(child.wait(std::chrono::seconds(60)), -1);
  }
  const int64_t kept = sys::fileSize(local);
  // Both limits stop the test when they fail: with nothing kept, or with everything kept, the next
  // run would have nothing to continue and the byte count below would prove nothing.
  ASSERT_GT(kept, 0);
  ASSERT_LT(kept, static_cast<int64_t>(bytes.size()));
  // nginx logs the killed run's request once it sees the connection gone.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Without this wait the killed run's log line could come after the mark and be counted as bytes
  // of the second run. The deadline keeps a missing line from holding the test for ever.
  while (rangedBytesSince(nginx_->accessLog(), 0, "/files/killed.bin") == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The log is only added to, so its present length separates the requests made so far from those
  // of the next run.
  const size_t mark = nginx_->accessLog().size();

  const ProgramResult again = runProgram(kQdxdl, {"--relay", "", list, folder});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(testsupport::readAll(local) == bytes);
  // Status and content alone would also pass if the file were fetched whole again. The count rules
  // that out: with 3,000,000 bytes kept, the second run must be sent exactly 5,000,000.
  EXPECT_EQ(rangedBytesSince(nginx_->accessLog(), mark, "/files/killed.bin"), static_cast<int64_t>(bytes.size()) - kept)
      << nginx_->accessLog().substr(mark);

  // --no-resume starts the file anew.
  const size_t before = nginx_->accessLog().size();
  const ProgramResult anew = runProgram(kQdxdl, {"--no-resume", "--relay", "", list, folder});
  EXPECT_EQ(anew.status, 0) << anew.err;
  EXPECT_TRUE(testsupport::readAll(local) == bytes);
  // The file was already complete, yet all 8,000,000 bytes must cross again: --no-resume sets
  // aside what is on disk.
  EXPECT_EQ(rangedBytesSince(nginx_->accessLog(), before, "/files/killed.bin"), static_cast<int64_t>(bytes.size()));
}

TEST_F(QdxdlTest, WithThePublishersKeyAForgedFileFailsTheRunNamingTheFile) {
  // The publisher's key and a signed game.
  TempDir keys;
  const ProgramResult made = runProgram(PUBLISH_ENGINE_BINARY, {"--new-key", keys.file("game.key")});
  ASSERT_EQ(made.status, 0) << made.err;
  // The tool prints the public key on the first line of its output; what follows the newline is
  // not part of the key.
  const std::string publicKey = made.out.substr(0, made.out.find('\n'));
  // The same folder that nginx serves under /signed, so what the publishing tool writes beside the
  // files is served at once.
  const std::string game = nginx_->root() + "/signed";
  const std::string data = patternBytes(300000, 8);
  const std::string setup = patternBytes(5000, 9);
  nginx_->addFile("signed/data.bin", data);
  nginx_->addFile("signed/setup.exe", setup);
  // Publishing must come before the forging below, so that the signed checksums are those of the
  // real data.
  const ProgramResult published = runProgram(
      PUBLISH_GAME_BINARY, {"--folder", game, "--base-url", nginx_->httpsUrl("/signed"), "--key", keys.file("game.key")});
  ASSERT_EQ(published.status, 0) << published.err;
  // A mirror that forged the data file (as long as the real one) and its metainfo.
  std::string forged = data;
  // One flipped bit at an unchanged length: the size check cannot notice it, so the checksum has
  // to.
  forged[1234] = static_cast<char>(forged[1234] ^ 1);
  nginx_->addFile("signed/data.bin", forged);
  std::filesystem::remove(game + "/data.bin.torrent");

  const std::string settings = work_.file("settings.txt");
  testsupport::writeAll(settings, "update-public-key=" + publicKey + "\n");
  const std::string folder = work_.file("signed-game");
  const std::string list = nginx_->httpsUrl("/signed/filelist.txt");
  // The list, the checksums and the files come from the same mirror. The public key in the
  // settings does not, and that is what exposes the change.
  const ProgramResult forgedRun = runProgram(kQdxdl, {"--settings", settings, "--relay", "", list, folder});
  EXPECT_EQ(forgedRun.status, 1);
  // The exact text names data.bin and nothing else: setup.exe, which is as it was signed, must not
  // be reported.
  EXPECT_EQ(forgedRun.err,
            "qdxdl: not as the publisher signed it: data.bin: SHA-256 differs from the publisher's SHA256SUMS\n");
  // Fetched once more before the run gave up on it.
  const std::string log = nginx_->accessLog();
  size_t fetches = 0;
  // Ranged answers are counted because the download asks with a range, while the plain GETs of the
  // size check are answered with 200.
  for (size_t at = log.find("/signed/data.bin HTTP/1.1\" 206"); at != std::string::npos;
       at = log.find("/signed/data.bin HTTP/1.1\" 206", at + 1)) {
    ++fetches;
  }
  EXPECT_EQ(fetches, 2u) << log;

  // The mirror mended: the next run keeps the good file, fetches the other anew.
  nginx_->addFile("signed/data.bin", data);
  // The same folder is used again, so this also shows that the forged data.bin left by the failed
  // run does not stay in place of the good one.
  const ProgramResult mended = runProgram(kQdxdl, {"--settings", settings, "--relay", "", list, folder});
  EXPECT_EQ(mended.status, 0) << mended.err;
  EXPECT_TRUE(testsupport::readAll(folder + "/data.bin") == data);
  EXPECT_TRUE(testsupport::readAll(folder + "/setup.exe") == setup);
}

TEST_F(QdxdlTest, AListAnnouncedOverTheBoundIsRefusedBeforeItsBody) {
  // A server that announces 4 GiB and then sends as long as the client reads,
  // up to a bound that no refusing client comes near.
  constexpr int64_t kSendBound = int64_t{256} << 20;
  testsupport::LoopbackListener listener;
  // Counted in the server thread and read in the test's own, hence atomic.
  std::atomic<int64_t> sent{0};
  std::thread server([&] {
    testsupport::PeerSocket peer = listener.accept(std::chrono::seconds(60));
    if (!peer.valid()) return;
    std::string request;
    // The request is read byte by byte up to the blank line that ends its headers. A client that
    // closes early gives an empty read and ends the thread.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const std::string got = peer.receive(1);
      if (got.empty()) return;
      request += got;
    }
    if (!peer.sendAll("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 4294967296\r\n\r\n")) return;
    const std::string lines(65536, '\n');
    while (sent < kSendBound && peer.sendAll(lines, std::chrono::seconds(10))) sent += static_cast<int64_t>(lines.size());
  });
  const std::string url = "http://127.0.0.1:" + std::to_string(listener.address().port) + "/huge-list.txt";
  const ProgramResult run =
      runProgram(kQdxdl, {"--settings", directOnly_, "--relay", "", "--quiet", url, work_.file("out")});
  // The thread uses listener and sent by reference, so it must have ended before they go out of
  // scope and before sent is judged. Each accept and each send of the body has a time limit, so
  // the join returns even if the client never connects or stops reading.
  server.join();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "qdxdl: cannot fetch the download list from " + url + "\n");
  // Not compared with zero: the sockets' buffers can take in some of the body before the client
  // closes, even if it reads none of it.
  EXPECT_LT(sent.load(), kSendBound) << "the body of a list too large to hold was read";
}

TEST_F(QdxdlTest, ASettingsFileOverTheBoundIsRefusedUnread) {
  // Valid settings, padded with comments past 1 MiB.
  const std::string settings = work_.file("large.conf");
  std::string text = "relay-host=\n";
  while (text.size() <= (size_t{1} << 20)) text += "# " + std::string(78, '-') + "\n";
  testsupport::writeAll(settings, text);
  const ProgramResult run =
      runProgram(kQdxdl, {"--settings", settings, "http://127.0.0.1:1/list.txt", work_.file("out")});
  // Status 2, as for a bad argument: the file is refused before the list address, where nobody
  // answers, is tried.
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err.rfind("qdxdl: " + settings + " is larger than 1 MiB: not a settings file\n", 0), 0u) << run.err;

  // One byte less than the bound is still read.
  text.resize(size_t{1} << 20);
  text.back() = '\n';
  testsupport::writeAll(settings, text);
  const ProgramResult read = runProgram(kQdxdl, {"--quiet", "--settings", settings, "http://127.0.0.1:1/list.txt",
                                                 work_.file("out")});
  // Status 1 instead of 2 shows that the settings were accepted: the run got as far as the list
  // and failed there.
  EXPECT_EQ(read.status, 1) << read.err;

  const ProgramResult help = runProgram(kQdxdl, {"--help"});
  EXPECT_NE(help.out.find("A download list may hold at most 64 MiB, a settings file at most 1 MiB.\n"),
            std::string::npos)
      << help.out;
}

// The sharing choice goes into the engine folder's settings file, whose other
// lines stay; the run goes on as usual.
TEST_F(QdxdlTest, SharingChoicesAreWrittenForTheEngine) {
  const std::string engineFolder = dataHome_->str() + "/Tavrel/qdxDownloadV32";
  // Earlier runs may have made the folder already; create_directories accepts that.
  std::filesystem::create_directories(engineFolder);
  const std::string conf = engineFolder + "/qdx-engine.conf";
  // A comment, a key that the run will change and a key that it must leave alone.
  testsupport::writeAll(conf, "# the publisher's\npeer-sharing=on\nshare-after-job=60\n");
  nginx_->addFile("files/share.bin", std::string(1000, 's'));
  const std::string list = serveList("share-list.txt", {"/files/share.bin"});
  // The two options are given in both spellings, with the value as the next argument and after an
  // equals sign.
  ProgramResult run = runProgram(
      kQdxdl, {"--settings", directOnly_, "--sharing", "lan", "--upload-limit=50%", list, work_.file("dl")});
  EXPECT_EQ(run.status, 0) << run.err;
  // peer-sharing is replaced where it stood, while upload-limit, which the file did not have, is
  // added at the end.
  EXPECT_EQ(testsupport::readAll(conf), "# the publisher's\npeer-sharing=lan\nshare-after-job=60\nupload-limit=50%\n");
  run = runProgram(kQdxdl,
                   {"--settings", directOnly_, "--upload-limit", "2048", "--limit-rate", "off", list, work_.file("dl2")});
  EXPECT_EQ(run.status, 0) << run.err;
  // The second run names no sharing choice, so "lan" stays from the first. 2048 replaces 50% in
  // its place, and "off" is written as 0.
  EXPECT_EQ(testsupport::readAll(conf),
            "# the publisher's\npeer-sharing=lan\nshare-after-job=60\nupload-limit=2048\ndownload-limit=0\n");
  // The file lies in the data folder that the suite's tests share; left there, it would set the
  // sharing of later runs.
  std::filesystem::remove(conf);
}

TEST_F(QdxdlTest, BadArgumentsExitTwoWithTheUsage) {
  const std::string list = nginx_->httpsUrl("/list.txt");
  const std::string unknownSettings = work_.file("unknown.conf");
  // The first line is a known setting and the second is not, so one unknown name is enough to
  // refuse the file.
  testsupport::writeAll(unknownSettings, "relay-host=\nspeed=fast\n");
  const std::string badPort = work_.file("port.conf");
  // 99999 is above 65535, the highest port number.
  testsupport::writeAll(badPort, "engine-port=99999\n");
  // Too few and too many arguments come first, then options that are unknown, lack their value or
  // take none, then values and files that are refused. One call is wrong in one way, so a case
  // that passes by mistake points to its own check.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {list},
      {list, work_.file("a"), work_.file("b")},
      {"--bogus", list, work_.file("a")},
      {"--relay"},
      {"--relay", "relay.example:99999", list, work_.file("a")},
      {"--quiet=yes", list, work_.file("a")},
      {"ftp://127.0.0.1/list.txt", work_.file("a")},
      {"--settings", work_.file("no-such.conf"), list, work_.file("a")},
      {"--settings", unknownSettings, list, work_.file("a")},
      {"--settings", badPort, list, work_.file("a")},
      {"--sharing", "friends", list, work_.file("a")},
      {"--upload-limit", "0", list, work_.file("a")},
      {"--upload-limit", "50 %", list, work_.file("a")},
      {"--limit-rate", "fast", list, work_.file("a")},
  };
  for (const std::vector<std::string>& arguments : cases) {
    std::string shown;
    // Each argument is quoted in the trace, so that one with a blank in it, such as '50 %', can be
    // told from two.
    for (const std::string& a : arguments) shown += " '" + a + "'";
    SCOPED_TRACE("qdxdl" + shown);
    const ProgramResult run = runProgram(kQdxdl, arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind("qdxdl: ", 0), 0u) << run.err;
    // The newline before "usage" means that the reason has its own line and the usage follows it.
    EXPECT_NE(run.err.find("\nusage: qdxdl [options] LIST_URL DIR\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
  // Nothing was created for the arguments that named folders.
  EXPECT_FALSE(std::filesystem::exists(work_.file("a")));

  const ProgramResult help = runProgram(kQdxdl, {"--help"});
  EXPECT_EQ(help.status, 0);
  // Help that was asked for goes to standard output with status 0; after an error the usage goes
  // to standard error.
  EXPECT_EQ(help.out.rfind("usage: qdxdl [options] LIST_URL DIR\n", 0), 0u);
}

}  // namespace
