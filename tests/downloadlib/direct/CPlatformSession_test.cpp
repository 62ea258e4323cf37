// The direct download session against scripted peers on 127.0.0.1: resuming
// after lost connections, servers that ignore Range, alternatives, redirects,
// refused file names, links and special files under a file's name, files that
// change on the server, answers larger than announced, and a disk that fills up.
#include "downloadlib/direct/CPlatformSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ndx/nodrixqos/platform/cpCQoS.h"
#include "ndx/nodrixqos/util/utSettings.h"
#include "sys/Clock.h"
#include "tests/downloadlib/LibTestSupport.h"
#include "tests/downloadlib/direct/ScriptedHttpPeer.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/NetLoop.h"
#include "tests/support/PlantedName.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

namespace {

using namespace std::chrono_literals;
using directtest::ScriptedHttpPeer;
using directtest::patternBytes;
using directtest::serveRange;
using Reply = ScriptedHttpPeer::Reply;
using Request = ScriptedHttpPeer::Request;

// Records the session's events in order, on the worker thread.
struct SessionEvents : IPlatFormSessionEventListener {
  std::vector<std::string> log;  // "opened <path>", "file <index>", "complete", "failed <text>", "notice <code>"
  std::vector<std::string> opened;
  int progress = 0;
  bool ended = false;

  void OnSessionComplete(void*) override {
    log.push_back("complete");
    ended = true;
  }
  void OnSessionFailed(void*, const char* text) override {
    log.push_back("failed " + std::string(text));
    ended = true;
  }
  void OnFileComplete(void*, const JobFileEntry& record) override {
    log.push_back("file " + std::to_string(record.index));
  }
  void OnSessionProgress(void*) override { ++progress; }
  void OnFileOpened(const char* path, void*) override { opened.push_back(path); }
  void OnSessionNotice(void*, int code, const char*) override {
    log.push_back("notice " + std::to_string(code));
    ended = true;
  }
  int openings(const std::string& path) const { return static_cast<int>(std::count(opened.begin(), opened.end(), path)); }
};

class PlatformSessionTest : public ::testing::Test {
 protected:
  explicit PlatformSessionTest(testsupport::NetLoop::Clock clock = testsupport::NetLoop::Clock::Real) : loop_(clock) {}

  void SetUp() override {
    libtest::useTemporaryEngineFolder();
    servicelog::ResetLog();
    // Retries come at once here; PlatformSessionWaitTest keeps the waits.
    RequestPlan::SetRetryWaitsForTesting(false);
  }

  void TearDown() override {
    RequestPlan::SetRetryWaitsForTesting(true);
    loop_.run([this] { session_.reset(); });
    // Every connection of the session is closed once it is gone.
    EXPECT_TRUE(loop_.waitFor([] { return cpCQoS::Instance()->RegisteredCount() == 0; }));
  }

  void addFile(const std::string& url, const std::string& name, const std::string& folder = "", int64_t size = -1) {
    auto entry = std::make_unique<JobFileEntry>();
    entry->index = static_cast<int>(entries_.size());
    entry->size = size;
    entry->url = url;
    entry->folder = (folder.empty() ? folder_.str() : folder) + "/";
    entry->name = name;
    std::strncpy(entry->key, "job-key", sizeof entry->key - 1);
    entries_.push_back(std::move(entry));
  }

  void start(int fullSpeed = 1) {
    loop_.run([this, fullSpeed] {
      session_ = std::make_unique<CPlatformSession>();
      session_->SetSessionListener(&events_, this);
      session_->SetFullSpeed(fullSpeed);
      session_->StartSession(entries_);
    });
  }

  // Drops the session, its files and its events, for the next case of a table.
  void forgetSession() {
    entries_.clear();
    loop_.run([this] { session_.reset(); });
    events_ = SessionEvents();
  }

  // Runs a session of the one file and expects it to complete that file and end;
  // callers wrap it in ASSERT_NO_FATAL_FAILURE.
  void downloadOneFile(const std::string& url, const std::string& name, int64_t size = -1) {
    addFile(url, name, "", size);
    start();
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(log(), (std::vector<std::string>{"file 0", "complete"}));
  }

  bool waitForEnd(std::chrono::milliseconds bound = 60s) {
    return loop_.waitFor([this] { return events_.ended; }, bound);
  }
  std::vector<std::string> log() {
    return loop_.run([this] { return events_.log; });
  }
  int64_t sessionBytes() {
    return loop_.run([this] { return session_->GetSessionBytes(); });
  }
  std::vector<PlatformReportRecord> report() {
    return loop_.run([this] {
      int count = 0;
      session_->GetSessionReport(nullptr, &count);
      std::vector<PlatformReportRecord> records(static_cast<size_t>(count));
      session_->GetSessionReport(records.data(), &count);
      return records;
    });
  }

  testsupport::NetLoop loop_;
  testsupport::TempDir folder_;
  std::vector<std::unique_ptr<JobFileEntry>> entries_;
  std::unique_ptr<CPlatformSession> session_;
  SessionEvents events_;
};

TEST_F(PlatformSessionTest, CutConnectionsResumeWhereEachRequestStoppedAndFilesArriveWhole) {
  // Each body is cut at up to two random points; every cut leaves a request of
  // the file's three.
  const std::vector<std::string> contents = {patternBytes(3 << 20, 1), patternBytes(700000, 2), patternBytes(1, 3)};
  std::mt19937 random(20240611);
  std::vector<std::vector<size_t>> cuts(contents.size());
  for (size_t f = 0; f < contents.size(); ++f) {
    size_t at = 0;
    for (int i = 0; i < 2 && contents[f].size() - at > 1; ++i) {
      at += 1 + random() % (contents[f].size() - at - 1);
      cuts[f].push_back(at);
    }
  }
  ScriptedHttpPeer peer([&](const Request& request, int) {
    const size_t f = static_cast<size_t>(request.path[2] - '0');
    Reply reply = serveRange(request, contents[f]);
    for (size_t cut : cuts[f]) {
      if (request.rangeStart >= 0 && static_cast<size_t>(request.rangeStart) < cut) {
        reply.cutAfter = cut - static_cast<size_t>(request.rangeStart);
        break;
      }
    }
    return reply;
  });
  for (size_t f = 0; f < contents.size(); ++f) addFile(peer.url("/f" + std::to_string(f)), "file" + std::to_string(f));
  start();
  ASSERT_TRUE(waitForEnd());

  EXPECT_EQ(log(), (std::vector<std::string>{"file 0", "file 1", "file 2", "complete"}));
  int64_t total = 0;
  for (size_t f = 0; f < contents.size(); ++f) {
    const std::string path = folder_.file("file" + std::to_string(f));
    EXPECT_TRUE(testsupport::readAll(path) == contents[f]) << path;
    std::vector<int64_t> expected = {0};
    for (size_t cut : cuts[f]) expected.push_back(static_cast<int64_t>(cut));
    EXPECT_EQ(peer.rangeStarts("/f" + std::to_string(f)), expected) << "file " << f;
    EXPECT_EQ(loop_.run([&] { return events_.openings(path); }), static_cast<int>(expected.size()));
    total += static_cast<int64_t>(contents[f].size());
  }
  EXPECT_EQ(sessionBytes(), total);
  const std::vector<PlatformReportRecord> records = report();
  ASSERT_EQ(records.size(), contents.size());
  for (size_t f = 0; f < contents.size(); ++f) {
    EXPECT_EQ(ReportRecordReceived(records[f]), static_cast<int64_t>(contents[f].size()));
    EXPECT_STREQ(records[f].key, "job-key");
  }
  EXPECT_TRUE(testsupport::waitFor([&] { return peer.openConnections() == 0; }, 20s));
}

TEST_F(PlatformSessionTest, APeerThatIgnoresRangeRewritesTheFileFromItsFirstByte) {
  const std::string content = patternBytes(1 << 20, 4);
  ScriptedHttpPeer peer([&](const Request&, int index) {
    Reply reply;
    reply.body = content;
    if (index == 0) reply.cutAfter = 300000;
    return reply;
  });
  ASSERT_NO_FATAL_FAILURE(downloadOneFile(peer.url("/whole"), "whole.bin"));
  EXPECT_TRUE(testsupport::readAll(folder_.file("whole.bin")) == content);
  EXPECT_EQ(peer.rangeStarts("/whole"), (std::vector<int64_t>{0, 300000}));
  // The bytes on disk are counted once; the traffic counts both bodies.
  EXPECT_EQ(sessionBytes(), static_cast<int64_t>(content.size()));
  EXPECT_EQ(ReportRecordReceived(report().at(0)), static_cast<int64_t>(300000 + content.size()));
}

// The clock stands still, so the socket manager's slice tick only comes when
// the test calls it: every byte before that is what the session handed its
// connections out of the current slice.
struct FrozenClock {
  testsupport::NetLoop& loop;
  sys::ManualClock clock{sys::now()};
  explicit FrozenClock(testsupport::NetLoop& l) : loop(l) { sys::setClockForTesting(&clock); }
  // Taken out on the loop's thread, so no tick is still reading it when it goes.
  ~FrozenClock() {
    loop.run([] { sys::setClockForTesting(nullptr); });
  }
};

TEST_F(PlatformSessionTest, TheReceiveLimitHoldsForTheSessionAndANewRequestUsesWhatIsLeftOfTheSlice) {
  FrozenClock frozen{loop_};
  // A tick that was already due fires within the timer manager's next rounds.
  ASSERT_TRUE(loop_.waitForTicks(3));
  const int64_t share = loop_.run([] {
    cpCQoS::Instance()->Tick();
    return static_cast<int64_t>(cpCQoS::Instance()->SliceShare(CPlatformSession::kReducedSpeedLimit));
  });
  ASSERT_GT(share, 30000 + 2048);

  const std::string a = patternBytes(30000, 11);
  const std::string b = patternBytes(30000, 12);
  ScriptedHttpPeer peer([&](const Request& request, int) { return serveRange(request, request.path == "/a" ? a : b); });
  addFile(peer.url("/a"), "a.bin");
  addFile(peer.url("/b"), "b.bin");
  start(0);

  // The first file arrives whole within the first slice, and the second file's
  // new connection goes on at once with the rest of that slice's share of 393216
  // bytes a second.
  ASSERT_TRUE(loop_.waitFor([&] { return session_->GetSessionBytes() >= share - 1024; }, 60s))
      << "received " << sessionBytes();
  EXPECT_EQ(log(), (std::vector<std::string>{"file 0"}));
  // The rounds in which a session could take more than its share, were there
  // no budget: the frozen clock brings no new slice.
  ASSERT_TRUE(loop_.waitForTicks(3));
  EXPECT_LE(sessionBytes(), share) << "no more than the slice's share before the next tick";

  loop_.run([] { cpCQoS::Instance()->Tick(); });
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(log(), (std::vector<std::string>{"file 0", "file 1", "complete"}));
  EXPECT_TRUE(testsupport::readAll(folder_.file("b.bin")) == b);
}

TEST_F(PlatformSessionTest, ThePlayersDownloadLimitCapsAFullSpeedSession) {
  utSetSetting(utSetting::DownloadLimit, "32");
  struct Unset {
    ~Unset() { utSetSetting(utSetting::DownloadLimit, "0"); }
  } unset;
  FrozenClock frozen{loop_};
  ASSERT_TRUE(loop_.waitForTicks(3));
  const int64_t share = loop_.run([] {
    cpCQoS::Instance()->Tick();
    return static_cast<int64_t>(cpCQoS::Instance()->SliceShare(32 * 1024));
  });
  ASSERT_GT(share, 0);

  const std::string content = patternBytes(200000, 21);
  ScriptedHttpPeer peer([&](const Request& request, int) { return serveRange(request, content); });
  addFile(peer.url("/capped"), "capped.bin");
  start(1);
  // Full speed would take the whole file in one slice; each slice lets only
  // the limit's share through.
  for (int64_t slices = 1; slices <= 3; ++slices) {
    ASSERT_TRUE(loop_.waitFor([&] { return session_->GetSessionBytes() > 0; }, 60s));
    ASSERT_TRUE(loop_.waitForTicks(3));
    EXPECT_LE(sessionBytes(), share * slices) << "slice " << slices;
    loop_.run([] { cpCQoS::Instance()->Tick(); });
  }
  EXPECT_LT(sessionBytes(), static_cast<int64_t>(content.size()));

  // The limit lifted, the running request takes the full rate from the next slice.
  utSetSetting(utSetting::DownloadLimit, "0");
  loop_.run([this] {
    session_->FollowReceiveLimit();
    cpCQoS::Instance()->Tick();
  });
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(log(), (std::vector<std::string>{"file 0", "complete"}));
}

TEST_F(PlatformSessionTest, APartThatDoesNotContinueTheFileIsNotAppended) {
  const std::string content = patternBytes(400000, 5);
  ScriptedHttpPeer peer([&](const Request& request, int index) {
    Reply reply = serveRange(request, content);
    if (index == 0) reply.cutAfter = 1000;
    if (index == 1) {
      // A part from the start, announced as such, to a request for bytes=1000-.
      reply.headers = "Content-Range: bytes 0-399999/400000\r\n";
      reply.body = content;
    }
    return reply;
  });
  ASSERT_NO_FATAL_FAILURE(downloadOneFile(peer.url("/p"), "p.bin"));
  EXPECT_TRUE(testsupport::readAll(folder_.file("p.bin")) == content);
  EXPECT_EQ(peer.rangeStarts("/p"), (std::vector<int64_t>{0, 1000, 1000}));
}

TEST_F(PlatformSessionTest, AnswersThatCannotCompleteTheFileAreNotWritten) {
  // Each file's second answer is unusable; the third serves the rest.
  const std::string content = patternBytes(400000, 8);
  std::mutex mutex;
  std::map<std::string, int> seen;
  ScriptedHttpPeer peer([&](const Request& request, int) {
    int index = 0;
    {
      std::lock_guard guard(mutex);
      index = seen[request.path]++;
    }
    Reply reply = serveRange(request, content);
    if (index == 0) reply.cutAfter = 1000;
    if (index == 1 && request.path == "/short") {
      // A part that stops before the file's end would leave a short file.
      reply.headers = "Content-Range: bytes 1000-1999/400000\r\n";
      reply.body = content.substr(1000, 1000);
    }
    if (index == 1 && request.path == "/unsized") {
      // No length: a cut body could not be told from a whole one, and the
      // chunk framing is not file content.
      const std::string rest = content.substr(1000);
      char size[32];
      std::snprintf(size, sizeof size, "%zx", rest.size());
      reply.headers += "Transfer-Encoding: chunked\r\n";
      reply.body = std::string(size) + "\r\n" + rest + "\r\n0\r\n\r\n";
      reply.contentLength = -1;
    }
    return reply;
  });
  addFile(peer.url("/short"), "short.bin");
  addFile(peer.url("/unsized"), "unsized.bin");
  start();
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(log(), (std::vector<std::string>{"file 0", "file 1", "complete"}));
  EXPECT_TRUE(testsupport::readAll(folder_.file("short.bin")) == content);
  EXPECT_TRUE(testsupport::readAll(folder_.file("unsized.bin")) == content);
  EXPECT_EQ(peer.rangeStarts("/short"), (std::vector<int64_t>{0, 1000, 1000}));
  EXPECT_EQ(peer.rangeStarts("/unsized"), (std::vector<int64_t>{0, 1000, 1000}));
  EXPECT_EQ(sessionBytes(), 2 * 400000);
}

TEST_F(PlatformSessionTest, AFileThatWasThereBeforeIsEmptiedAtItsFirstOpening) {
  testsupport::writeAll(folder_.file("old.bin"), std::string(5000, 'x'));
  const std::string content = patternBytes(3000, 6);
  ScriptedHttpPeer peer([&](const Request& request, int) { return serveRange(request, content); });
  addFile(peer.url("/old"), "old.bin");
  start();
  ASSERT_TRUE(waitForEnd());
  EXPECT_TRUE(testsupport::readAll(folder_.file("old.bin")) == content);
  EXPECT_EQ(peer.rangeStarts("/old"), (std::vector<int64_t>{0}));
  EXPECT_EQ(sessionBytes(), 3000);
}

TEST_F(PlatformSessionTest, A416CompletesTheFileWithoutWriting) {
  ScriptedHttpPeer peer([&](const Request&, int) {
    Reply reply;
    reply.status = 416;
    reply.body = "ignored";
    return reply;
  });
  ASSERT_NO_FATAL_FAILURE(downloadOneFile(peer.url("/done"), "done.bin"));
  EXPECT_EQ(sys::fileSize(folder_.file("done.bin")), 0);
  EXPECT_EQ(sessionBytes(), 0);
  EXPECT_TRUE(report().empty());
}

TEST_F(PlatformSessionTest, ThreeRequestsToARefusingAlternativeThenTheNextWithAFreshCount) {
  const sys::SocketAddress refused = testsupport::closedLoopbackPort();
  const std::string content = patternBytes(20000, 7);
  // The second alternative fails twice itself: it gets three requests of its own.
  ScriptedHttpPeer peer([&](const Request& request, int index) {
    Reply reply = serveRange(request, content);
    reply.closeWithoutAnswer = index < 2;
    return reply;
  });
  const std::string u1 = "http://127.0.0.1:" + std::to_string(refused.port) + "/f";
  const std::string urlText = u1 + "|" + peer.url("/f");
  ASSERT_NO_FATAL_FAILURE(downloadOneFile(urlText, "alt.bin"));
  EXPECT_EQ(peer.requests().size(), 3u);
  EXPECT_EQ(loop_.run([&] { return events_.openings(folder_.file("alt.bin")); }), 6);
  EXPECT_TRUE(testsupport::readAll(folder_.file("alt.bin")) == content);
  // The report names the whole URL text.
  EXPECT_STREQ(report().at(0).url, urlText.c_str());
}

TEST_F(PlatformSessionTest, AConnectionThatDropsEvery20KBStillDeliversTheFile) {
  // Every request moves bytes before it drops, so none of them is charged.
  const std::string content = patternBytes(105000, 12);
  ScriptedHttpPeer peer([&](const Request& request, int) {
    Reply reply = serveRange(request, content);
    reply.cutAfter = 20000;
    return reply;
  });
  ASSERT_NO_FATAL_FAILURE(downloadOneFile(peer.url("/f"), "dropping.bin"));
  EXPECT_TRUE(testsupport::readAll(folder_.file("dropping.bin")) == content);
  EXPECT_EQ(peer.rangeStarts("/f"), (std::vector<int64_t>{0, 20000, 40000, 60000, 80000, 100000}));
}

TEST_F(PlatformSessionTest, AFileChangedOnTheServerBetweenRequestsIsNeverSpliced) {
  // The first answer is cut at 100000; the server has another version from
  // then on. Unless told otherwise it honours If-Range: a validator other than
  // the one of its version gets the whole file (200). The first answer of the new version from its
  // first byte is cut at 50000, so the next request must carry the new
  // version's validator.
  const std::string lastOld = "Mon, 14 Dec 2026 10:00:00 GMT";
  const std::string lastNew = "Tue, 15 Dec 2026 10:00:00 GMT";
  struct Case {
    const char* what;
    std::string oldHeaders;  // validators of the first answer's version
    std::string newHeaders;  // those of the version the server has afterwards
    std::string newIfRange;  // what matches the server's version
    size_t newSize;          // 0: the file does not change
    std::vector<int64_t> rangeStarts;
    std::vector<std::string> ifRanges;  // each request's If-Range ("": none)
    bool honoursIfRange = true;
  };
  const Case cases[] = {
      {"a strong ETag", "ETag: \"v1\"\r\nLast-Modified: " + lastOld + "\r\n",
       "ETag: \"v2\"\r\nLast-Modified: " + lastNew + "\r\n", "\"v2\"", 300000, {0, 100000, 50000},
       {"", "\"v1\"", "\"v2\""}},
      {"Last-Modified only", "Last-Modified: " + lastOld + "\r\n", "Last-Modified: " + lastNew + "\r\n", lastNew,
       300000, {0, 100000, 50000}, {"", lastOld, lastNew}},
      {"a weak ETag, so Last-Modified", "ETag: W/\"v1\"\r\nLast-Modified: " + lastOld + "\r\n",
       "ETag: W/\"v2\"\r\nLast-Modified: " + lastNew + "\r\n", lastNew, 300000, {0, 100000, 50000},
       {"", lastOld, lastNew}},
      // The resumed part's total gives the change away; only the first byte
      // is a sound place to start the new version.
      {"no validator, another length", "", "", "", 280000, {0, 100000, 0, 50000}, {"", "", "", ""}},
      // Its part names the new version.
      {"a server that ignores If-Range", "ETag: \"v1\"\r\n", "ETag: \"v2\"\r\n", "\"v2\"", 300000,
       {0, 100000, 0, 50000}, {"", "\"v1\"", "", "\"v2\""}, false},
      {"no change, with a strong ETag", "ETag: \"v1\"\r\n", "ETag: \"v1\"\r\n", "\"v1\"", 0, {0, 100000},
       {"", "\"v1\""}},
  };
  const std::string oldContent = patternBytes(300000, 21);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forgetSession();
    const std::string newContent = c.newSize ? patternBytes(c.newSize, 22) : oldContent;
    std::atomic<bool> cutNew{c.newSize != 0};
    ScriptedHttpPeer peer([&](const Request& request, int index) {
      if (index == 0) {
        Reply reply = serveRange(request, oldContent);
        reply.headers += c.oldHeaders;
        reply.cutAfter = 100000;
        return reply;
      }
      const std::string ifRange = request.header("If-Range");
      Reply reply = serveRange(request, newContent);
      if (c.honoursIfRange && !ifRange.empty() && ifRange != c.newIfRange) reply = Reply{200, "", newContent};
      reply.headers += c.newHeaders;
      if ((reply.status == 200 || request.rangeStart == 0) && cutNew.exchange(false)) reply.cutAfter = 50000;
      return reply;
    });
    // The size the check announced: the old version's.
    ASSERT_NO_FATAL_FAILURE(downloadOneFile(peer.url("/f"), "f.bin", static_cast<int64_t>(oldContent.size())));
    EXPECT_TRUE(testsupport::readAll(folder_.file("f.bin")) == newContent);
    EXPECT_EQ(peer.rangeStarts("/f"), c.rangeStarts);
    std::vector<std::string> ifRanges;
    for (const Request& r : peer.requests()) ifRanges.push_back(r.header("If-Range"));
    EXPECT_EQ(ifRanges, c.ifRanges);
    EXPECT_EQ(sessionBytes(), static_cast<int64_t>(newContent.size()));
  }
}

TEST_F(PlatformSessionTest, AnAnswerLargerThanTheAnnouncedSizeFailsTheFileAndWritesNothingPastIt) {
  // The size check announced 100000 bytes; the server has 5 MB.
  constexpr int64_t kAnnounced = 100000;
  const std::string big = patternBytes(5 << 20, 23);
  const std::string total = std::to_string(big.size());
  struct Case {
    const char* what;
    std::function<Reply(const Request&, int)> script;
    int64_t kept;  // bytes of the file on disk at the end
  };
  const Case cases[] = {
      {"a 200 with a longer Content-Length", [&](const Request&, int) { return Reply{200, "", big}; }, 0},
      {"a 206 whose total is larger",
       [&](const Request& request, int) { return serveRange(request, big); }, 0},
      {"a 206 whose range fits but whose Content-Length does not",
       [&](const Request&, int) {
         return Reply{206, "Content-Range: bytes 0-99999/100000\r\n", big};
       },
       0},
      {"a longer 200 to a resumed request",
       [&](const Request& request, int index) {
         if (index > 0) return Reply{200, "", big};
         Reply reply = serveRange(request, big.substr(0, kAnnounced));
         reply.cutAfter = 40000;
         return reply;
       },
       40000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forgetSession();
    servicelog::ResetLog();
    ScriptedHttpPeer peer(c.script);
    addFile(peer.url("/f"), "f.bin", "", kAnnounced);
    start();
    ASSERT_TRUE(waitForEnd());
    ASSERT_EQ(log().size(), 1u);
    EXPECT_EQ(log()[0].rfind("failed " + peer.url("/f") + ": larger than announced, ", 0), 0u) << log()[0];
    EXPECT_NE(log()[0].find(" bytes where 100000 were announced"), std::string::npos) << log()[0];
    EXPECT_EQ(sys::fileSize(folder_.file("f.bin")), c.kept);
    EXPECT_TRUE(testsupport::readAll(folder_.file("f.bin")) == big.substr(0, static_cast<size_t>(c.kept)));
    EXPECT_EQ(sessionBytes(), c.kept);
    // The file failed: no further request.
    EXPECT_EQ(peer.requests().size(), c.kept ? 2u : 1u);
    const std::vector<std::string> lines = libtest::libraryLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) {
                              return line.rfind("Download Failed : " + peer.url("/f") + ": larger than announced", 0) == 0;
                            }),
              1);
  }
}

class PlatformSessionWaitTest : public PlatformSessionTest {
 protected:
  PlatformSessionWaitTest() : PlatformSessionTest(testsupport::NetLoop::Clock::Manual) {}
  void SetUp() override {
    PlatformSessionTest::SetUp();
    RequestPlan::SetRetryWaitsForTesting(true);
  }
};

TEST_F(PlatformSessionWaitTest, RetriesWaitOneThenTwoSecondsSoABriefOutageIsRiddenOut) {
  const std::string content = patternBytes(5000, 11);
  // The server is down for its first two requests.
  ScriptedHttpPeer peer([&](const Request& request, int index) {
    Reply reply = serveRange(request, content);
    reply.closeWithoutAnswer = index < 2;
    return reply;
  });
  addFile(peer.url("/f"), "outage.bin");
  start();
  // The clock moves on by each step; the requests the server has seen then. The
  // waits are 1 and 2 seconds, each with up to a quarter more of jitter.
  const struct {
    std::chrono::milliseconds advance;
    size_t requests;
  } steps[] = {{0ms, 1}, {900ms, 1}, {500ms, 2}, {1900ms, 2}, {700ms, 3}};
  for (const auto& step : steps) {
    SCOPED_TRACE(std::to_string(step.advance.count()) + " ms more");
    loop_.advance(step.advance);
    if (step.requests > peer.requests().size()) {
      ASSERT_TRUE(testsupport::waitFor([&] { return peer.requests().size() == step.requests; }, 20s));
    } else {
      EXPECT_FALSE(testsupport::waitFor([&] { return peer.requests().size() > step.requests; }, 300ms));
    }
    // The failed request is over, so its retry's wait has begun.
    if (step.requests < 3) {
      ASSERT_TRUE(loop_.waitFor([this] { return !session_->Requesting(); }));
    }
  }
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(log(), (std::vector<std::string>{"file 0", "complete"}));
  EXPECT_TRUE(testsupport::readAll(folder_.file("outage.bin")) == content);
}

TEST_F(PlatformSessionTest, UnusableUrlsAndErrorAnswersUseUpEveryAlternative) {
  // "ftp://" cannot even be opened: each try fails at once; the second answers
  // 404 three times.
  ScriptedHttpPeer peer([](const Request&, int) {
    Reply reply;
    reply.status = 404;
    return reply;
  });
  const std::string last = peer.url("/missing");
  addFile("ftp://127.0.0.1/x|" + last, "never.bin");
  start();
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(log(), (std::vector<std::string>{"failed " + last + ": HTTP 404"}));
  EXPECT_EQ(peer.requests().size(), 3u);
  EXPECT_EQ(loop_.run([&] { return events_.openings(folder_.file("never.bin")); }), 6);
  const std::vector<std::string> lines = libtest::libraryLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "TryMax Over : " + last), lines.end());
}

struct RedirectCase {
  const char* first;     // the path asked first
  std::string location;  // what it answers with ({port} is replaced)
  const char* target;    // the path the file then comes from
};

TEST_F(PlatformSessionTest, RedirectsOfEveryFormLeadToTheirTargetAndResumeThere) {
  const std::vector<RedirectCase> cases = {
      {"/dir/a", "http://127.0.0.1:{port}/dir/abs", "/dir/abs"},
      {"/dir/b", "//127.0.0.1:{port}/net/f", "/net/f"},
      {"/dir/c", "/root/f", "/root/f"},
      {"/dir/d", "rel", "/dir/rel"},
      {"/dir/sub/e", "../up/./x/../f?q=1", "/dir/up/f?q=1"},
  };
  const std::string content = patternBytes(50000, 8);
  // Every first path is cut short once, then redirects: the redirected request
  // asks for the bytes after those already received.
  std::map<std::string, int> seen;
  std::mutex mutex;
  std::atomic<ScriptedHttpPeer*> self{nullptr};
  ScriptedHttpPeer peer([&](const Request& request, int) {
    std::lock_guard guard(mutex);
    for (const RedirectCase& c : cases) {
      if (request.path != c.first) continue;
      if (seen[c.first]++ == 0) {
        Reply reply = serveRange(request, content);
        reply.cutAfter = 10000;
        return reply;
      }
      Reply reply;
      reply.status = 302;
      std::string location = c.location;
      if (const size_t at = location.find("{port}"); at != std::string::npos) {
        location.replace(at, 6, std::to_string(self.load()->port()));
      }
      reply.headers = "Location: " + location + "\r\n";
      return reply;
    }
    return serveRange(request, content);
  });
  self = &peer;
  for (size_t i = 0; i < cases.size(); ++i) addFile(peer.url(cases[i].first), "r" + std::to_string(i));
  start();
  ASSERT_TRUE(waitForEnd(120s));
  ASSERT_EQ(log().back(), "complete");
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_TRUE(testsupport::readAll(folder_.file("r" + std::to_string(i))) == content) << cases[i].location;
    EXPECT_EQ(peer.rangeStarts(cases[i].target), (std::vector<int64_t>{10000})) << cases[i].location;
  }
}

TEST_F(PlatformSessionTest, EveryRedirectStatusIsFollowedToItsTarget) {
  const std::string content = patternBytes(30000, 9);
  // "/s<status>" answers with that status towards "/t<status>", which serves the file.
  ScriptedHttpPeer peer([&](const Request& request, int) {
    if (request.path.rfind("/s", 0) != 0) return serveRange(request, content);
    Reply reply;
    reply.status = std::stoi(request.path.substr(2));
    reply.headers = "Location: /t" + request.path.substr(2) + "\r\n";
    return reply;
  });
  const std::vector<int> statuses = {301, 302, 303, 307, 308};
  for (int status : statuses) addFile(peer.url("/s" + std::to_string(status)), "s" + std::to_string(status));
  start();
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(log().back(), "complete");
  for (int status : statuses) {
    SCOPED_TRACE(status);
    EXPECT_TRUE(testsupport::readAll(folder_.file("s" + std::to_string(status))) == content);
    EXPECT_EQ(peer.rangeStarts("/t" + std::to_string(status)), (std::vector<int64_t>{0}));
  }
}

TEST_F(PlatformSessionTest, EndlessRedirectsEndTheAlternative) {
  ScriptedHttpPeer peer([](const Request&, int) {
    Reply reply;
    reply.status = 302;
    reply.headers = "Location: /loop\r\n";
    return reply;
  });
  addFile(peer.url("/loop"), "loop.bin");
  start();
  ASSERT_TRUE(waitForEnd(120s));
  EXPECT_EQ(log(), (std::vector<std::string>{"failed " + peer.url("/loop") + ": too many redirects"}));
  // The first request and ten redirects followed.
  EXPECT_EQ(peer.requests().size(), 11u);
  const std::vector<std::string> lines = libtest::libraryLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Redirect Max Over : " + peer.url("/loop")), lines.end());
}

TEST_F(PlatformSessionTest, ARedirectWithoutLocationFailsTheSession) {
  ScriptedHttpPeer peer([](const Request&, int) {
    Reply reply;
    reply.status = 303;
    return reply;
  });
  addFile(peer.url("/nowhere"), "nowhere.bin");
  start();
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(log(), (std::vector<std::string>{"failed " + peer.url("/nowhere") + ": HTTP 303 without a usable Location"}));
  const std::vector<std::string> lines = libtest::libraryLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "eNWHSC_HTTP_SEEOTHER  : " + peer.url("/nowhere")), lines.end());
}

TEST_F(PlatformSessionTest, NamesThatLeaveTheFolderAreRefusedAndNeverOpened) {
  ScriptedHttpPeer peer([](const Request&, int) { return Reply{}; });
  testsupport::TempDir outer;
  const std::string folder = outer.str() + "/inner";
  for (const char* name : {"", ".", "..", "../escape.bin", "a/../../escape.bin", "/abs.bin", "a//b"}) {
    SCOPED_TRACE(std::string("name \"") + name + "\"");
    forgetSession();
    addFile(peer.url("/x"), name, folder);
    start();
    ASSERT_TRUE(waitForEnd());
    const std::vector<std::string> events = log();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].rfind("failed " + peer.url("/x") + ": local file name \"" + name + "\" refused", 0), 0u)
        << events[0];
    EXPECT_TRUE(loop_.run([this] { return events_.opened.empty(); }));
    const std::vector<std::string> lines = libtest::libraryLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        std::string("Local FileName Refused(") + name + ") : " + peer.url("/x")),
              lines.end());
  }
  EXPECT_TRUE(peer.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(outer.file("escape.bin")));
  EXPECT_FALSE(std::filesystem::exists("/abs.bin"));
}

TEST_F(PlatformSessionTest, LinksAndSpecialFilesUnderTheNameAreRefusedAndOldFilesReplaced) {
  using testsupport::Planted;
  struct Case {
    const char* what;
    Planted planted;
    const char* why;  // the end of the failure text; null: the file arrives
  };
  const Case cases[] = {
      {"a symbolic link to a file outside", Planted::LinkToOutsideFile, "not a regular file"},
      {"a dangling symbolic link", Planted::DanglingLink, "not a regular file"},
      {"a hard link to a file outside", Planted::HardLinkToOutsideFile, nullptr},
      {"a FIFO, without waiting for a reader", Planted::Fifo, "not a regular file"},
      {"a folder", Planted::Folder, "is a folder"},
      {"a file left from before", Planted::OldFile, nullptr},
  };
  const std::string content = patternBytes(200000, 11);
  ScriptedHttpPeer peer([&](const Request& request, int) { return serveRange(request, content); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forgetSession();
    servicelog::ResetLog();
    testsupport::TempDir folder;
    testsupport::OutsideFolder outside;
    const std::string path = folder.file("f.bin");
    outside.plant(c.planted, path);
    // Held open through the run: a file written in place would show here.
    sys::File before;
    if (c.planted == Planted::OldFile) {
      ASSERT_EQ(before.open(path, sys::File::Mode::ReadOnly), sys::FileError::Ok);
    }
    const size_t requestsBefore = peer.requests().size();
    addFile(peer.url("/f"), "f.bin", folder.str());
    start();
    ASSERT_TRUE(waitForEnd());

    if (c.why) {
      EXPECT_EQ(log(), (std::vector<std::string>{"failed " + peer.url("/f") + ": local file \"" + path +
                                                 "\" cannot be written, " + c.why}));
      EXPECT_EQ(peer.requests().size(), requestsBefore);
      const std::vector<std::string> lines = libtest::libraryLines();
      EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                              [&](const std::string& line) {
                                return line.rfind("CreateFile Failed(", 0) == 0 &&
                                       line.size() > path.size() + 3 &&
                                       line.compare(line.size() - path.size() - 3, std::string::npos, " : " + path) == 0;
                              }),
                1);
      EXPECT_EQ(std::count(lines.begin(), lines.end(), "WriteFileOpen Failed : " + peer.url("/f")), 1);
    } else {
      EXPECT_EQ(log(), (std::vector<std::string>{"file 0", "complete"}));
      EXPECT_FALSE(std::filesystem::is_symlink(path));
      EXPECT_TRUE(testsupport::readAll(path) == content);
    }
    if (before.isOpen()) {
      std::string old(16, '\0');
      size_t got = 0;
      ASSERT_EQ(before.read(old.data(), old.size(), &got), sys::FileError::Ok);
      EXPECT_EQ(old.substr(0, got), "old bytes");
    }
    outside.expectUntouched();
  }
}

TEST_F(PlatformSessionTest, ALinkPutUnderTheNameBetweenRequestsIsNeverFollowed) {
  testsupport::OutsideFolder outside;
  const std::string path = folder_.file("f.bin");
  const std::string content = patternBytes(300000, 12);
  ScriptedHttpPeer peer([&](const Request& request, int index) {
    Reply reply = serveRange(request, content);
    if (index == 0) {
      // The session has the file open by now; the next request reopens it by name.
      std::filesystem::rename(path, folder_.file("aside.bin"));
      outside.plant(testsupport::Planted::LinkToOutsideFile, path);
      reply.cutAfter = 1000;
    }
    return reply;
  });
  addFile(peer.url("/f"), "f.bin");
  start();
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(log(), (std::vector<std::string>{"failed " + peer.url("/f") + ": local file \"" + path +
                                             "\" cannot be written, not a regular file"}));
  EXPECT_EQ(peer.requests().size(), 1u);
  EXPECT_TRUE(testsupport::readAll(folder_.file("aside.bin")) == content.substr(0, 1000));
  outside.expectUntouched();
}

TEST_F(PlatformSessionTest, AFullDiskRaisesOneNoticeAndCountsExactlyWhatIsOnDisk) {
  testsupport::SmallFileSystem small(2);
  if (!small.available()) GTEST_SKIP() << "mounting a small file system needs root";
  const std::string content = patternBytes(3 << 20, 9);
  ScriptedHttpPeer peer([&](const Request& request, int) { return serveRange(request, content); });
  addFile(peer.url("/big"), "big.bin", small.str());
  start();
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(log(), (std::vector<std::string>{"notice 513"}));
  const int64_t onDisk = sys::fileSize(small.file("big.bin"));
  EXPECT_GT(onDisk, 0);
  EXPECT_LT(onDisk, static_cast<int64_t>(content.size()));
  EXPECT_TRUE(testsupport::readAll(small.file("big.bin")) == content.substr(0, static_cast<size_t>(onDisk)));
  EXPECT_EQ(sessionBytes(), onDisk);
  EXPECT_EQ(ReportRecordReceived(report().at(0)), onDisk);
  // No further request follows the notice.
  EXPECT_EQ(peer.requests().size(), 1u);
  loop_.run([this] { session_.reset(); });
}

}  // namespace
