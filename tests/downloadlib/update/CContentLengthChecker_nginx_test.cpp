// The content-length checker against nginx: sizes read from real heads, a
// redirect that costs an attempt, a status that costs all three, and a second
// check after a finished one.
#include "downloadlib/update/CContentLengthChecker.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/downloadlib/LibTestSupport.h"
#include "tests/downloadlib/update/CheckerEvents.h"
#include "tests/downloadlib/update/SessionTestSupport.h"
#include "tests/support/Nginx.h"

namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;
using testsupport::Nginx;

class CheckerNginxTest : public testsupport::NginxSuite<CheckerNginxTest, sessiontest::CheckerLoopTest> {
 public:
  static void serve(Nginx& nginx) { sessiontest::serveSessionSite(nginx); }

 protected:
  // Adds the paths, starts the check and waits for its report.
  Lines check(const std::vector<std::string>& paths) {
    loop_.run([&] {
      events_.log.clear();
      for (const std::string& p : paths) checker_->AddUrl(nginx_->httpUrl(p).c_str());
      checker_->Start();
    });
    EXPECT_TRUE(loop_.waitFor([this] { return !events_.log.empty(); }, 30s));
    return loop_.run([this] { return events_.log; });
  }
};

TEST_F(CheckerNginxTest, RedirectsCostAnAttempt) {
  tvSmartPtr<CContentLengthCheckSession> moved, dots;
  loop_.run([&] {
    checker_->AddUrl(nginx_->httpUrl("/moved-rel").c_str());
    checker_->AddUrl(nginx_->httpUrl("/sub/moved-dots").c_str());
    moved = checker_->Session(0);
    dots = checker_->Session(1);
  });
  EXPECT_EQ(check({"/small.bin"}), Lines{"finished " + std::to_string(150000 + 9 + 1234)});
  loop_.run([&] {
    EXPECT_EQ(moved->Attempts(), 2);
    EXPECT_EQ(moved->RedirectUrl(), nginx_->httpUrl("/list.txt"));
    EXPECT_EQ(moved->ContentLength(), 150000);
    EXPECT_EQ(dots->RedirectUrl(), nginx_->httpUrl("/sub/list.txt"));
    EXPECT_EQ(dots->ContentLength(), 9);
  });
}

// The HTTP layer reads no transfer coding: such an answer fails like a closed one.
TEST_F(CheckerNginxTest, AChunkedAnswerFails) {
  EXPECT_EQ(check({"/small.bin", "/chunked.txt"}), Lines{"failed " + nginx_->httpUrl("/chunked.txt")});
}

TEST_F(CheckerNginxTest, AStatusOtherThan200FailsAfterThreeAttempts) {
  EXPECT_EQ(check({"/small.bin", "/missing.bin"}), Lines{"failed " + nginx_->httpUrl("/missing.bin")});
  EXPECT_EQ(sessiontest::requestsFor(*nginx_, "/missing.bin", 3), 3);
  // What the host can ask for once the check has failed.
  EXPECT_EQ(loop_.run([this] { return checker_->FailureLine(); }), nginx_->httpUrl("/missing.bin") + ": HTTP 404");
  EXPECT_EQ(libtest::libraryLines(),
            (Lines{"Start ContentLength Check file:2",
                   "ContentLength Check Failed reason:ResCode:404 file:1 url:" + nginx_->httpUrl("/missing.bin"),
                   "ContentLength Check Failed : " + nginx_->httpUrl("/missing.bin") + ": HTTP 404"}));
}

TEST_F(CheckerNginxTest, ASecondCheckWaitsForAllItsUrlsAndAddsToTheTotal) {
  EXPECT_EQ(check({"/small.bin"}), Lines{"finished 1234"});
  EXPECT_EQ(check({"/list.txt", "/sub/list.txt", "/plain.txt"}), Lines{"finished " + std::to_string(1234 + 150000 + 9 + 11)});
  EXPECT_EQ(loop_.run([this] { return checker_->Completed(); }), 3);
  EXPECT_EQ(libtest::libraryLines(),
            (Lines{"Start ContentLength Check file:1", "ContentLength Check Complete file:1 sec:0",
                   "Start ContentLength Check file:3", "ContentLength Check Complete file:3 sec:0"}));
}

}  // namespace
