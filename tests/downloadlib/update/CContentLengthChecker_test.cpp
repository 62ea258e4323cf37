// The content-length checker against scripted peers: how many exchanges run at
// once (a server that holds its answers until the test releases them makes the
// order visible), the attempts a URL gets, and the log lines of each ending.
#include "downloadlib/update/CContentLengthChecker.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/downloadlib/LibTestSupport.h"
#include "tests/downloadlib/update/CheckerEvents.h"
#include "tests/downloadlib/update/SessionTestSupport.h"

namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;
using sessiontest::baseUrl;
using sessiontest::PendingConnectPeer;
using sessiontest::readRequestHead;
using sessiontest::requestTarget;
using sessiontest::responseHead;
using testsupport::LoopbackListener;
using testsupport::PeerSocket;

class CheckerTest : public sessiontest::CheckerLoopTest {
 protected:
  void add(const std::string& url) {
    loop_.run([&] { EXPECT_EQ(checker_->AddUrl(url.c_str()), LIB_OK); });
  }
  void start() {
    loop_.run([this] { checker_->Start(); });
  }
  Lines report() {
    EXPECT_TRUE(loop_.waitFor([this] { return !events_.log.empty(); }));
    return loop_.run([this] { return events_.log; });
  }
  template <class F>
  auto inChecker(F&& f) {
    return loop_.run([&] { return f(*checker_); });
  }
};

TEST_F(CheckerTest, WithoutUrlsTheCheckFinishesAtOnce) {
  loop_.run([this] {
    checker_->Start();
    EXPECT_EQ(events_.log, Lines{"finished 0"});
  });
  EXPECT_EQ(libtest::libraryLines(), Lines{"Start ContentLength Check file:0"});
}

TEST_F(CheckerTest, SevenUrlsRunFiveAtATimeAndEachSuccessStartsOneMore) {
  LoopbackListener listener(16);
  const std::string base = baseUrl(listener);
  for (int i = 0; i < 7; ++i) {
    // The sixth names an alternative that must never be asked.
    add(base + "/u" + std::to_string(i) + (i == 5 ? "|" + base + "/alternative" : ""));
  }
  start();
  EXPECT_EQ(inChecker([](CContentLengthChecker& c) { return c.Started(); }), 5);
  EXPECT_EQ(inChecker([](CContentLengthChecker& c) { return c.Running(); }), 5);

  std::map<std::string, PeerSocket> held;
  auto acceptOne = [&] {
    PeerSocket peer = listener.accept();
    const std::string target = requestTarget(readRequestHead(peer));
    held[target] = std::move(peer);
    return target;
  };
  for (int i = 0; i < 5; ++i) acceptOne();
  EXPECT_EQ(held.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(held.count("/u" + std::to_string(i))) << i;

  // URL i is 100 * i + 1 bytes long; its head is all the session reads.
  auto answer = [&](int i) {
    ASSERT_TRUE(held["/u" + std::to_string(i)].sendAll(
        responseHead("200 OK", {"Content-Length: " + std::to_string(100 * i + 1)})));
  };
  answer(2);
  ASSERT_TRUE(loop_.waitFor([this] { return checker_->Completed() == 1; }));
  EXPECT_EQ(inChecker([](CContentLengthChecker& c) { return c.Started(); }), 6);
  EXPECT_EQ(acceptOne(), "/u5");

  answer(0);
  ASSERT_TRUE(loop_.waitFor([this] { return checker_->Completed() == 2; }));
  EXPECT_EQ(inChecker([](CContentLengthChecker& c) { return c.Started(); }), 7);
  EXPECT_EQ(acceptOne(), "/u6");

  for (int i : {1, 3, 4, 5, 6}) answer(i);
  EXPECT_EQ(report(), Lines{"finished " + std::to_string(100 * (0 + 1 + 2 + 3 + 4 + 5 + 6) + 7)});
  EXPECT_EQ(inChecker([](CContentLengthChecker& c) { return c.Total(); }), 2107);
  EXPECT_EQ(inChecker([](CContentLengthChecker& c) { return c.SessionCount(); }), 0u);
  EXPECT_EQ(libtest::libraryLines(),
            (Lines{"Start ContentLength Check file:7", "ContentLength Check Complete file:7 sec:0"}));
}

TEST_F(CheckerTest, ThreeConnectTimeOutsFailTheCheckOnTheFourthCall) {
  PendingConnectPeer peer;
  const std::string url = peer.url("/setup.bin");
  add(url);
  start();
  for (int attempt = 1; attempt <= 3; ++attempt) {
    ASSERT_EQ(inChecker([](CContentLengthChecker& c) { return c.Session(0)->Attempts(); }), attempt);
    // The idle limit runs out first while the connect is pending; only the
    // connect time-out ends the attempt.
    loop_.advance(4s);
    EXPECT_TRUE(loop_.run([this] { return events_.log.empty(); }));
    loop_.advance(1s);
    if (attempt < 3) {
      ASSERT_TRUE(loop_.waitFor([&] { return checker_->Session(0)->Attempts() == attempt + 1; }));
    }
  }
  EXPECT_EQ(report(), Lines{"failed " + url});
  EXPECT_EQ(inChecker([](CContentLengthChecker& c) { return c.SessionCount(); }), 0u);
  EXPECT_EQ(libtest::libraryLines(),
            (Lines{"Start ContentLength Check file:1", "CLCS CT(file:0)", "CLCS CT(file:0)",
                   "ContentLength Check Failed reason:ConnectTimeout file:0 url:" + url,
                   "ContentLength Check Failed : " + url + ": connect timed out after 5 s", "CLCS CT(file:0)"}));
}

TEST_F(CheckerTest, ConnectionsClosedWithoutAnswerUseUpTheThreeAttempts) {
  LoopbackListener listener;
  add(baseUrl(listener) + "/a.bin");
  start();
  for (int i = 0; i < 3; ++i) {
    PeerSocket peer = listener.accept();
    ASSERT_EQ(requestTarget(readRequestHead(peer)), "/a.bin");
  }
  EXPECT_EQ(report(), Lines{"failed " + baseUrl(listener) + "/a.bin"});
  EXPECT_EQ(libtest::libraryLines().at(1), "ContentLength Check Failed reason:Closed file:0 url:" +
                                               baseUrl(listener) + "/a.bin");
}

TEST_F(CheckerTest, ServersThatNeverAnswerUseUpTheAttemptsByReceiveTimeOut) {
  LoopbackListener listener;
  const std::string url = baseUrl(listener) + "/quiet.bin";
  add(url);
  start();
  std::vector<PeerSocket> peers;  // held open, never answered
  for (int attempt = 1; attempt <= 3; ++attempt) {
    peers.push_back(listener.accept());
    ASSERT_EQ(requestTarget(readRequestHead(peers.back())), "/quiet.bin");
    loop_.advance(4s);
  }
  EXPECT_EQ(report(), Lines{"failed " + url});
  EXPECT_EQ(libtest::libraryLines(),
            (Lines{"Start ContentLength Check file:1", "CLCS RT(file:0)", "CLCS RT(file:0)",
                   "ContentLength Check Failed reason:RecvTimeout file:0 url:" + url,
                   "ContentLength Check Failed : " + url + ": nothing received for 3 s", "CLCS RT(file:0)"}));
}

TEST_F(CheckerTest, AUrlThatCannotBeOpenedFailsInsideStartWithoutItsUserInformationInTheLog) {
  add(baseUrl(LoopbackListener()) + "/first.bin");
  add("http://user:secret@no-such-host.invalid/a.bin");
  loop_.run([this] {
    checker_->Start();
    EXPECT_EQ(events_.log, Lines{"failed http://user:secret@no-such-host.invalid/a.bin"});
    EXPECT_EQ(checker_->SessionCount(), 0u);
    EXPECT_EQ(checker_->Running(), 0);
  });
  EXPECT_EQ(libtest::libraryLines(),
            (Lines{"Start ContentLength Check file:2",
                   "ContentLength Check Failed reason:HostUnreach file:1 url:http://no-such-host.invalid/a.bin",
                   "ContentLength Check Failed : http://no-such-host.invalid/a.bin: bad URL: no host, or a bad port"}));
}

TEST_F(CheckerTest, ADeadFirstAlternativeHandsTheCheckToTheNext) {
  for (const bool unreachable : {false, true}) {
    SCOPED_TRACE(unreachable ? "its host is unreachable" : "it refuses every connection");
    loop_.run([this] { checker_ = std::make_unique<CContentLengthChecker>(&events_); });
    events_.log.clear();
    PendingConnectPeer pending;
    LoopbackListener listener;
    const std::string refused = "http://127.0.0.1:" + std::to_string(testsupport::closedLoopbackPort().port);
    const std::string dead = unreachable ? pending.url("/a.bin") : refused + "/a.bin";
    add(dead + "|" + baseUrl(listener) + "/b.bin");
    start();
    if (unreachable) loop_.run([this] { checker_->Session(0)->OnHttpHostUnreach(0); });
    PeerSocket peer = listener.accept();
    ASSERT_EQ(requestTarget(readRequestHead(peer)), "/b.bin");
    ASSERT_TRUE(peer.sendAll(responseHead("200 OK", {"Content-Length: 1234"})));
    EXPECT_EQ(report(), Lines{"finished 1234"});
  }
}

TEST_F(CheckerTest, AnUnreachableHostFailsOnItsFirstAttempt) {
  PendingConnectPeer peer;
  add(peer.url("/a.bin"));
  add(peer.url("/b.bin"));
  start();
  loop_.run([this] {
    tvSmartPtr<CContentLengthCheckSession> session = checker_->Session(1);
    session->OnHttpHostUnreach(0);
    EXPECT_EQ(events_.log, Lines{"failed"});
    EXPECT_EQ(session->Attempts(), 1);
    EXPECT_FALSE(session->Running());
    EXPECT_EQ(checker_->SessionCount(), 0u);
  });
  EXPECT_EQ(libtest::libraryLines(), (Lines{"Start ContentLength Check file:2", "CLCS HU(file:1)",
                                             "ContentLength Check Failed : " + peer.url("/b.bin") + ": connection closed"}));
}

// The reason codes of the first line say only which event ended the last
// attempt; the line after it says why in words.
TEST_F(CheckerTest, ARefusedConnectionIsToldAsRefused) {
  const std::string url = "http://127.0.0.1:" + std::to_string(testsupport::closedLoopbackPort().port) + "/r.bin";
  add(url);
  start();
  EXPECT_EQ(report(), Lines{"failed " + url});
  const Lines lines = libtest::libraryLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "ContentLength Check Failed : " + url + ": connection refused"), 1);
}

}  // namespace
