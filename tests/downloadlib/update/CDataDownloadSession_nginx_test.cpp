// The in-memory data session against nginx, over HTTP and HTTPS: whole lists,
// error statuses, the redirects it follows and the ones it does not.
#include "downloadlib/update/CDataDownloadSession.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/downloadlib/LibTestSupport.h"
#include "tests/downloadlib/update/SessionTestSupport.h"
#include "tests/support/Nginx.h"

namespace {

using namespace std::chrono_literals;
using sessiontest::failed;
using testsupport::Nginx;

struct DataEvents : IDataDownloadSessionEventListener {
  std::vector<std::string> log;
  std::string data;

  void OnDataDownloadFinished(const char* bytes, int64_t size) override {
    log.push_back("finished");
    data.assign(bytes, static_cast<size_t>(size));
  }
  void OnDataDownloadFailed(int reason) override { log.push_back("failed " + std::to_string(reason)); }
  void OnDataDownloadTick() override {}
};

class DataSessionNginxTest : public testsupport::NginxSuite<DataSessionNginxTest, sessiontest::SessionLoopTest> {
 public:
  static void serve(Nginx& nginx) {
    nginx.addSite({"127.0.0.1", certificates().issue({"127.0.0.1"})});
    sessiontest::serveSessionSite(nginx);
  }

 protected:
  void makeOnLoop() override {
    session_ = std::make_unique<CDataDownloadSession>();
    session_->SetListener(&events_);
  }
  void dropOnLoop() override { session_.reset(); }

  // Downloads url and waits for the session's report.
  std::vector<std::string> fetch(const std::string& url) {
    loop_.run([&] {
      events_.log.clear();
      events_.data.clear();
      session_->Download(url.c_str());
    });
    EXPECT_TRUE(loop_.waitFor([this] { return !events_.log.empty(); }, 30s)) << url;
    return loop_.run([this] { return events_.log; });
  }
  std::string data() {
    return loop_.run([this] { return events_.data; });
  }

  DataEvents events_;
  std::unique_ptr<CDataDownloadSession> session_;
};

TEST_F(DataSessionNginxTest, AListIsDeliveredWholeOverHttpAndHttps) {
  const std::string list = sessiontest::patternBytes(150000);
  for (const std::string& url : {nginx_->httpUrl("/list.txt"), nginx_->httpsUrl("/list.txt")}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(fetch(url), std::vector<std::string>{"finished"});
    EXPECT_TRUE(data() == list);
    std::string copy(list.size(), '\0');
    EXPECT_EQ(loop_.run([&] {
                int64_t size = 0;
                EXPECT_EQ(session_->GetSize(&size), LIB_OK);
                EXPECT_EQ(size, static_cast<int64_t>(list.size()));
                return session_->CopyTo(DataBuffer{copy.data(), size});
              }),
              LIB_OK);
    EXPECT_TRUE(copy == list);
  }
}

TEST_F(DataSessionNginxTest, RedirectsAreFollowedToTheirResolvedLocation) {
  struct Case {
    const char* path;
    const char* expected;
  };
  const std::string list = sessiontest::patternBytes(150000);
  const Case cases[] = {
      {"/moved-abs", "list"},
      {"/moved-rel", "list"},
      // Servers move lists with these three as well.
      {"/moved-301", "list"},
      {"/moved-307", "list"},
      {"/moved-308", "list"},
      {"/sub/moved-dots", "sub list\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The listener sees only the final result.
    EXPECT_EQ(fetch(nginx_->httpUrl(c.path)), std::vector<std::string>{"finished"});
    EXPECT_TRUE(data() == (std::string(c.expected) == "list" ? list : c.expected));
  }
  EXPECT_EQ(loop_.run([this] { return session_->Url(); }), nginx_->httpUrl("/sub/list.txt"));
}

TEST_F(DataSessionNginxTest, AnswersThatAreNoListFailWith4) {
  // A transfer coding, which the HTTP layer does not read, ends the exchange
  // before its head: the session sees it closed.
  for (const auto& [path, report] :
       {std::pair{"/missing.txt", failed(kFailedUnusable)}, std::pair{"/chunked.txt", failed(kFailedClosed)}}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(fetch(nginx_->httpUrl(path)), std::vector<std::string>{report});
    EXPECT_EQ(loop_.run([this] {
                int64_t size = 0;
                return session_->GetSize(&size);
              }),
              LIB_ERR_FAILED);
  }
}

TEST_F(DataSessionNginxTest, ARedirectCycleEndsAfterTheBound) {
  EXPECT_EQ(fetch(nginx_->httpUrl("/loop")), std::vector<std::string>{failed(kFailedUnusable)});
  // The first request and the redirects followed, no more.
  const int expected = 1 + requestrules::kListDownload.maxConsecutiveRedirects;
  EXPECT_EQ(sessiontest::requestsFor(*nginx_, "/loop", expected), expected);
}

}  // namespace
