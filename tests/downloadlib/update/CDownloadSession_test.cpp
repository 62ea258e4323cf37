// The progress-file download session against scripted peers: a body that
// arrives in pieces, a close in the middle, URLs that cannot be opened, and a
// start with nothing to fetch.
#include "downloadlib/update/CDownloadSession.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/downloadlib/LibTestSupport.h"
#include "tests/downloadlib/update/DownloadSessionEvents.h"
#include "tests/downloadlib/update/SessionTestSupport.h"

namespace {

using namespace std::chrono_literals;
using sessiontest::failed;
using sessiontest::baseUrl;
using sessiontest::readRequestHead;
using sessiontest::responseHead;
using sessiontest::SessionEvents;
using sessiontest::TestProgressFile;
using testsupport::LoopbackListener;
using testsupport::PeerSocket;

// Plays the server by hand while the session runs on the loop. Session, file_ and events_ are used
// on the loop, so the tests reach them through loop_.run or waitFor once a download is under way.
class DownloadSessionTest : public sessiontest::SessionLoopTest {
 protected:
  // Listener and file have to be set before Start. The file's address serves as the context that
  // events are expected to bring back.
  void makeOnLoop() override {
    events_.expectedContext = &file_;
    session_ = std::make_unique<CDownloadSession>();
    session_->SetListener(&events_, &file_);
    session_->SetProgressFile(&file_);
  }
  void dropOnLoop() override { session_.reset(); }

  // Returns without waiting for the download, so that the test can go on to accept the connection.
  void start() {
    loop_.run([this] { session_->Start(); });
  }
  // Hands back a copy made on the loop, which later events cannot change.
  std::vector<std::string> log() {
    return loop_.run([this] { return events_.log; });
  }

  TestProgressFile file_;
  SessionEvents events_;
  std::unique_ptr<CDownloadSession> session_;
};

TEST_F(DownloadSessionTest, ABodyInPiecesIsReportedAsItGrowsAndHandedOverOnce) {
  LoopbackListener listener;
  const std::string url = baseUrl(listener) + "/engine.7z";
  file_.urls = {{url, CDownloadSession::kModeData}};
  start();
  PeerSocket peer = listener.accept();
  ASSERT_FALSE(readRequestHead(peer).empty());
  // The head and the first three of ten bytes go out together, and the rest waits until "progress
  // 3" was seen. This makes sure that the body really arrives in two parts.
  ASSERT_TRUE(peer.sendAll(responseHead("200 OK", {"Content-Length: 10"}) + "012"));
  ASSERT_TRUE(loop_.waitFor([this] { return !events_.log.empty() && events_.log.back() == "progress 3"; }));
  // Nothing is consumed before the whole body is there.
  EXPECT_TRUE(loop_.run([this] { return file_.consumed.empty(); }));

  ASSERT_TRUE(peer.sendAll("3456789"));
  ASSERT_TRUE(loop_.waitFor([this] { return events_.ended(); }));
  const std::vector<std::string> events = log();
  EXPECT_EQ(loop_.run([this] { return events_.withoutProgress(); }),
            (std::vector<std::string>{"connected", "head " + url + " 10", "done " + url + " 10"}));
  ASSERT_GE(events.size(), 2u);
  // 3 + 7 = 10 bytes: the full count is reported just before the closing "done".
  EXPECT_EQ(events[events.size() - 2], "progress 10");
  loop_.run([&] {
    ASSERT_EQ(file_.consumed.size(), 1u);
    EXPECT_EQ(file_.consumed[0].second, "0123456789");
    EXPECT_FALSE(session_->Busy());
    EXPECT_TRUE(events_.contextsMatched);
  });
}

TEST_F(DownloadSessionTest, ACloseBeforeTheBodyEndsFailsWith6) {
  for (bool afterHead : {false, true}) {
    SCOPED_TRACE(afterHead ? "after the head" : "before the head");
    // Both rounds use the same session, so the log is emptied and the file starts again at its
    // first URL.
    loop_.run([this] {
      events_.log.clear();
      file_.next = 0;
    });
    LoopbackListener listener;
    // Mode 1 is not the data mode, so neither head nor progress is reported. That is why both
    // rounds expect the same log, even when 4 of 10 bytes arrived.
    file_.urls = {{baseUrl(listener) + "/hash.bin", 1}};
    start();
    PeerSocket peer = listener.accept();
    ASSERT_FALSE(readRequestHead(peer).empty());
    if (afterHead) {
      ASSERT_TRUE(peer.sendAll(responseHead("200 OK", {"Content-Length: 10"}) + "0123"));
    }
    peer.close();
    ASSERT_TRUE(loop_.waitFor([this] { return events_.ended(); }));
    EXPECT_EQ(log(), (std::vector<std::string>{"connected", failed(kFailedClosed)}));
    EXPECT_FALSE(loop_.run([this] { return session_->Busy(); }));
  }
}

TEST_F(DownloadSessionTest, AUrlThatCannotBeOpenedFailsAtOnce) {
  // The top-level name invalid is reserved and never resolves.
  file_.urls = {{"http://no-such-host.invalid/engine.7z", CDownloadSession::kModeData}};
  loop_.run([this] {
    session_->Start();
    // Checked in the same loop call as Start: the failure is reported before Start returns, so a
    // listener must be ready for it by then.
    EXPECT_EQ(events_.log, std::vector<std::string>{failed(kFailedUnreachable)});
    EXPECT_FALSE(session_->Busy());
  });
}

TEST_F(DownloadSessionTest, NothingToFetchStartsNothing) {
  // Three ways of having nothing to do: no URL, an empty URL and no progress file. Start reports
  // none of them, not even as a failure, so a caller waiting for an end event would wait in vain.
  loop_.run([this] {
    session_->Start();  // the file has no URL
    file_.urls = {{"", 1}};
    session_->Start();
    session_->SetProgressFile(nullptr);
    session_->Start();
    EXPECT_TRUE(events_.log.empty());
    EXPECT_FALSE(session_->Busy());
  });
}

}  // namespace
