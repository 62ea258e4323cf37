// The in-memory data session against scripted peers on loopback: the faults a
// real server rarely shows on demand (a close in the middle, more bytes than
// announced, silence, a refused connect) and the session's own rules (a second
// download replaces the first, the tick runs only while a download does).
#include "downloadlib/update/CDataDownloadSession.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/downloadlib/LibTestSupport.h"
#include "tests/downloadlib/update/SessionTestSupport.h"

namespace {

using namespace std::chrono_literals;
using sessiontest::failed;
using sessiontest::baseUrl;
using sessiontest::okResponse;
using sessiontest::readRequestHead;
using sessiontest::requestTarget;
using sessiontest::responseHead;
using testsupport::LoopbackListener;
using testsupport::PeerSocket;

// Records what the session reports; read on the worker thread.
struct DataEvents : IDataDownloadSessionEventListener {
  std::vector<std::string> log;
  std::string data;
  int ticks = 0;

  void OnDataDownloadFinished(const char* bytes, int64_t size) override {
    log.push_back("finished");
    data.assign(bytes, static_cast<size_t>(size));
  }
  void OnDataDownloadFailed(int reason) override { log.push_back("failed " + std::to_string(reason)); }
  void OnDataDownloadTick() override { ++ticks; }
};

class DataSessionTest : public sessiontest::SessionLoopTest {
 protected:
  void makeOnLoop() override {
    session_ = std::make_unique<CDataDownloadSession>();
    session_->SetListener(&events_);
  }
  void dropOnLoop() override { session_.reset(); }

  void download(const std::string& url) {
    loop_.run([&] { session_->Download(url.c_str()); });
  }
  // Waits for the first report and returns every report so far.
  std::vector<std::string> reports() {
    EXPECT_TRUE(loop_.waitFor([this] { return !events_.log.empty(); }));
    return loop_.run([this] { return events_.log; });
  }
  int64_t size() {
    return loop_.run([this] {
      int64_t n = -1;
      return session_->GetSize(&n) == LIB_OK ? n : -1;
    });
  }

  DataEvents events_;
  std::unique_ptr<CDataDownloadSession> session_;
};

TEST_F(DataSessionTest, AConnectionThatClosesBeforeTheBodyEndsFailsWith6) {
  struct Case {
    const char* name;
    std::string sent;
  };
  const Case cases[] = {
      {"before any byte", ""},
      {"inside the head", "HTTP/1.1 200 OK\r\nContent-Len"},
      {"after the head", responseHead("200 OK", {"Content-Length: 100"})},
      {"one byte short", responseHead("200 OK", {"Content-Length: 100"}) + std::string(99, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loop_.run([this] { events_.log.clear(); });
    LoopbackListener listener;
    download(baseUrl(listener) + "/list.txt");
    PeerSocket peer = listener.accept();
    ASSERT_FALSE(readRequestHead(peer).empty());
    ASSERT_TRUE(peer.sendAll(c.sent));
    peer.close();
    EXPECT_EQ(reports(), std::vector<std::string>{failed(kFailedClosed)});
    EXPECT_EQ(size(), -1);
  }
}

TEST_F(DataSessionTest, BytesBeyondTheContentLengthStayOutOfTheBuffer) {
  LoopbackListener listener;
  download(baseUrl(listener) + "/list.txt");
  PeerSocket peer = listener.accept();
  ASSERT_FALSE(readRequestHead(peer).empty());
  ASSERT_TRUE(peer.sendAll(responseHead("200 OK", {"Content-Length: 5"}) + "abcdeEXTRA-BYTES"));
  EXPECT_EQ(reports(), std::vector<std::string>{"finished"});
  EXPECT_EQ(loop_.run([this] { return events_.data; }), "abcde");
  EXPECT_EQ(size(), 5);
}

TEST_F(DataSessionTest, UnusableAnswersFailWith4AndLeaveNoData) {
  const std::string answers[] = {
      responseHead("200 OK", {"Content-Length: 0"}),
      responseHead("200 OK", {"Connection: close"}) + "a body that ends with the connection",
      responseHead("302 Found", {"Content-Length: 0"}),
      responseHead("500 Internal Server Error", {"Content-Length: 2"}) + "no",
  };
  for (const std::string& answer : answers) {
    SCOPED_TRACE(answer);
    loop_.run([this] { events_.log.clear(); });
    LoopbackListener listener;
    download(baseUrl(listener) + "/list.txt");
    PeerSocket peer = listener.accept();
    ASSERT_FALSE(readRequestHead(peer).empty());
    ASSERT_TRUE(peer.sendAll(answer));
    EXPECT_EQ(reports(), std::vector<std::string>{failed(kFailedUnusable)});
    EXPECT_EQ(size(), -1);
  }
}

TEST_F(DataSessionTest, ConnectionFailuresReportTheirCodes) {
  // Refused: the connect fails at once, reported like a connect time-out.
  download("http://127.0.0.1:" + std::to_string(testsupport::closedLoopbackPort().port) + "/list.txt");
  EXPECT_EQ(reports(), std::vector<std::string>{failed(kFailedConnectTimeout)});

  // A host without address fails inside Download, before it returns.
  loop_.run([this] {
    events_.log.clear();
    session_->Download("http://no-such-host.invalid/list.txt");
    EXPECT_EQ(events_.log, std::vector<std::string>{failed(kFailedUnreachable)});
    session_->Download("gopher://127.0.0.1/list.txt");
    EXPECT_EQ(events_.log, (std::vector<std::string>{failed(kFailedUnreachable), failed(kFailedUnreachable)}));
    EXPECT_FALSE(session_->Running());
  });

  // Silence after the request: the idle limit ends it.
  loop_.run([this] { events_.log.clear(); });
  LoopbackListener listener;
  download(baseUrl(listener) + "/list.txt");
  PeerSocket peer = listener.accept();
  ASSERT_FALSE(readRequestHead(peer).empty());
  ASSERT_TRUE(loop_.waitFor([this] { return session_->Running(); }));
  loop_.advance(3s);
  EXPECT_TRUE(loop_.run([this] { return events_.log.empty(); }));
  loop_.advance(2s);
  EXPECT_EQ(reports(), std::vector<std::string>{failed(kFailedRecvTimeout)});
}

TEST_F(DataSessionTest, ASecondDownloadEndsTheFirstExchangeBeforeItStarts) {
  LoopbackListener first, second;
  download(baseUrl(first) + "/old.txt");
  PeerSocket oldPeer = first.accept();
  ASSERT_FALSE(readRequestHead(oldPeer).empty());

  download(baseUrl(second) + "/new.txt");
  // The old exchange is closed, and its answer, had it come, reaches nobody.
  EXPECT_TRUE(oldPeer.waitClosed());
  PeerSocket newPeer = second.accept();
  EXPECT_EQ(requestTarget(readRequestHead(newPeer)), "/new.txt");
  ASSERT_TRUE(newPeer.sendAll(okResponse("new list")));
  EXPECT_EQ(reports(), std::vector<std::string>{"finished"});
  EXPECT_EQ(loop_.run([this] { return events_.data; }), "new list");
}

TEST_F(DataSessionTest, TheTickRunsWhileADownloadRunsAndTheDataStaysUntilTheNextConnects) {
  LoopbackListener listener;
  download(baseUrl(listener) + "/list.txt");
  PeerSocket peer = listener.accept();
  ASSERT_FALSE(readRequestHead(peer).empty());
  loop_.advance(1s);
  loop_.advance(1s);
  EXPECT_EQ(loop_.run([this] { return events_.ticks; }), 2);

  ASSERT_TRUE(peer.sendAll(okResponse("first")));
  EXPECT_EQ(reports(), std::vector<std::string>{"finished"});
  loop_.advance(3s);
  EXPECT_EQ(loop_.run([this] { return events_.ticks; }), 2);

  // The finished data is handed out whole, and only to a buffer of its size.
  char bytes[8] = "#######";
  EXPECT_EQ(loop_.run([&] { return session_->CopyTo(DataBuffer{bytes, 6}); }), LIB_ERR_FAILED);
  EXPECT_EQ(loop_.run([&] { return session_->CopyTo(DataBuffer{bytes, 4}); }), LIB_ERR_FAILED);
  EXPECT_EQ(loop_.run([&] { return session_->CopyTo(DataBuffer{nullptr, 5}); }), LIB_ERR_FAILED);
  EXPECT_STREQ(bytes, "#######");
  EXPECT_EQ(loop_.run([&] { return session_->CopyTo(DataBuffer{bytes, 5}); }), LIB_OK);
  EXPECT_EQ(std::string(bytes, 5), "first");

  // A later download that fails before connecting leaves the data in place.
  loop_.run([this] {
    events_.log.clear();
    session_->Download("http://no-such-host.invalid/list.txt");
  });
  EXPECT_EQ(size(), 5);
}

}  // namespace
