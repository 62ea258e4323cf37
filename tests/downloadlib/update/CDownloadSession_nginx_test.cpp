// The progress-file download session against nginx: a file's URLs fetched one
// after another, and the answers it refuses (it follows no redirect).
#include "downloadlib/update/CDownloadSession.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/downloadlib/LibTestSupport.h"
#include "tests/downloadlib/update/DownloadSessionEvents.h"
#include "tests/downloadlib/update/SessionTestSupport.h"
#include "tests/support/Nginx.h"

namespace {

using namespace std::chrono_literals;
using sessiontest::failed;
using sessiontest::SessionEvents;
using sessiontest::TestProgressFile;
using testsupport::Nginx;

class DownloadSessionNginxTest
    : public testsupport::NginxSuite<DownloadSessionNginxTest, sessiontest::SessionLoopTest> {
 public:
  static void serve(Nginx& nginx) { sessiontest::serveSessionSite(nginx); }

 protected:
  void makeOnLoop() override {
    events_.expectedContext = this;
    session_ = std::make_unique<CDownloadSession>();
    session_->SetListener(&events_, this);
    session_->SetProgressFile(&file_);
  }
  void dropOnLoop() override { session_.reset(); }

  // Starts the session and waits for its end; the log without progress lines.
  std::vector<std::string> run() {
    loop_.run([this] { session_->Start(); });
    EXPECT_TRUE(loop_.waitFor([this] { return events_.ended(); }, 30s));
    return loop_.run([this] { return events_.withoutProgress(); });
  }

  TestProgressFile file_;
  SessionEvents events_;
  std::unique_ptr<CDownloadSession> session_;
};

TEST_F(DownloadSessionNginxTest, AFilesUrlsAreFetchedInTurnAndOnlyItsDataReportsProgress) {
  const std::string hash = nginx_->httpUrl("/small.bin");
  const std::string data = nginx_->httpUrl("/list.txt");
  file_.urls = {{hash, 1}, {data, CDownloadSession::kModeData}};
  EXPECT_EQ(run(), (std::vector<std::string>{"connected", "connected", "head " + data + " 150000",
                                             "done " + data + " 150000"}));
  loop_.run([&] {
    EXPECT_TRUE(events_.contextsMatched);
    ASSERT_EQ(file_.consumed.size(), 2u);
    EXPECT_EQ(file_.consumed[0].first, hash);
    EXPECT_TRUE(file_.consumed[0].second == sessiontest::patternBytes(1234));
    EXPECT_EQ(file_.consumed[1].first, data);
    EXPECT_TRUE(file_.consumed[1].second == sessiontest::patternBytes(150000));
    // Progress of the data, never beyond its length, ending at the whole.
    int64_t last = 0;
    for (const std::string& e : events_.log) {
      if (e.rfind("progress ", 0) != 0) continue;
      const int64_t bytes = std::stoll(e.substr(9));
      EXPECT_GE(bytes, last);
      last = bytes;
    }
    EXPECT_EQ(last, 150000);
  });
}

TEST_F(DownloadSessionNginxTest, AnswersOtherThanA200WithALengthFailWith4) {
  // A transfer coding, which the HTTP layer does not read, ends the exchange
  // before its head: the session sees it closed.
  for (const auto& [path, report] :
       {std::pair{"/missing.bin", failed(kFailedUnusable)}, std::pair{"/chunked.txt", failed(kFailedClosed)},
        std::pair{"/moved-rel", failed(kFailedUnusable)}}) {
    SCOPED_TRACE(path);
    loop_.run([this] {
      events_.log.clear();
      file_.next = 0;
    });
    file_.urls = {{nginx_->httpUrl(path), CDownloadSession::kModeData}};
    EXPECT_EQ(run(), (std::vector<std::string>{"connected", report}));
    EXPECT_FALSE(loop_.run([this] { return session_->Busy(); }));
  }
}

}  // namespace
