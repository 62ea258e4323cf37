// The host's first steps through the entry points against nginx: the list
// fetched into memory (LIB_EVENT_DATA_DONE) and the size check of its URLs
// (LIB_EVENT_SIZE_CHECK_DONE), and the events of their failures.
#include "downloadlib/api/DownloadLib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sys/Environment.h"
#include "tests/downloadlib/LibTestSupport.h"
#include "tests/downloadlib/update/SessionTestSupport.h"
#include "tests/support/Nginx.h"

namespace {

using Lines = std::vector<std::string>;
using libtest::Posted;
using libtest::QueueWindow;
using testsupport::Nginx;

class LibraryNginxTest : public testsupport::NginxSuite<LibraryNginxTest> {
 public:
  static void serve(Nginx& nginx) { sessiontest::serveSessionSite(nginx); }

 protected:
  void SetUp() override {
    libtest::useTemporaryEngineFolder();
    sys::setInternetConnectedForTesting(true);
    // No route: only the frame, the data session and the checker speak.
    routes_ = std::make_unique<libtest::TestRouteFactory>(false, false);
    ASSERT_EQ(LibInitialize(&window_, nullptr, nullptr), LIB_OK);
  }
  void TearDown() override {
    LibFinalize();
    sys::setInternetConnectedForTesting(std::nullopt);
  }

  // Waits for the next event of the library-wide kinds given and returns it.
  int nextEvent(const std::vector<int>& kinds) {
    const size_t seen = seen_;
    int found = 0;
    EXPECT_TRUE(window_.waitFor([&](const std::vector<Posted>& posted) {
      for (size_t i = seen; i < posted.size(); ++i) {
        if (std::find(kinds.begin(), kinds.end(), static_cast<int>(posted[i].event)) != kinds.end()) {
          found = static_cast<int>(posted[i].event);
          seen_ = i + 1;
          return true;
        }
      }
      return false;
    }));
    return found;
  }

  std::unique_ptr<libtest::TestRouteFactory> routes_;
  QueueWindow window_;
  size_t seen_ = 0;
};

TEST_F(LibraryNginxTest, TheListArrivesWholeAndTheFailureOfAnotherIsAnEvent) {
  const std::string list = sessiontest::patternBytes(150000);
  ASSERT_EQ(LibDownloadData(nginx_->httpUrl("/moved-rel").c_str()), LIB_OK);
  ASSERT_EQ(nextEvent({LIB_EVENT_DATA_DONE, LIB_EVENT_DATA_FAILED}), LIB_EVENT_DATA_DONE);

  int64_t size = 0;
  ASSERT_EQ(LibGetDataSize(&size), LIB_OK);
  ASSERT_EQ(size, 150000);
  std::string bytes(static_cast<size_t>(size) + 1, '#');
  DataBuffer wrong{bytes.data(), size + 1};
  EXPECT_EQ(LibGetData(&wrong), LIB_ERR_FAILED);
  EXPECT_EQ(bytes, std::string(bytes.size(), '#'));
  DataBuffer right{bytes.data(), size};
  EXPECT_EQ(LibGetData(&right), LIB_OK);
  EXPECT_TRUE(bytes.substr(0, list.size()) == list);

  // The same session fetches again; a 404 brings LIB_EVENT_DATA_FAILED and leaves
  // nothing to copy.
  ASSERT_EQ(LibDownloadData(nginx_->httpUrl("/missing.txt").c_str()), LIB_OK);
  EXPECT_EQ(nextEvent({LIB_EVENT_DATA_DONE, LIB_EVENT_DATA_FAILED}), LIB_EVENT_DATA_FAILED);
  EXPECT_EQ(LibGetDataSize(&size), LIB_ERR_FAILED);
}

TEST_F(LibraryNginxTest, TheSizeCheckReportsTheSumOfTheListedFiles) {
  for (const std::string& url : {nginx_->httpUrl("/list.txt"), nginx_->httpUrl("/small.bin") + "|http://mirror/x",
                                 nginx_->httpUrl("/sub/moved-dots")}) {
    ASSERT_EQ(LibAddSizeCheckUrl(url.c_str()), LIB_OK);
  }
  ASSERT_EQ(LibStartSizeCheck(), LIB_OK);
  ASSERT_EQ(nextEvent({LIB_EVENT_SIZE_CHECK_DONE, LIB_EVENT_SIZE_CHECK_FAILED}), LIB_EVENT_SIZE_CHECK_DONE);
  int64_t total = 0;
  ASSERT_EQ(LibGetCheckedTotalSize(&total), LIB_OK);
  EXPECT_EQ(total, 150000 + 1234 + 9);

  // Before a job knows its own total, its remaining size is the checked total.
  LibJobHandle job = 0;
  ASSERT_EQ(LibCreateJob(&job, nullptr, nullptr), LIB_OK);
  int64_t remaining = 0;
  EXPECT_EQ(LibGetRemainingSize(job, &remaining), LIB_OK);
  EXPECT_EQ(remaining, total);

  // A URL that answers 404 to every attempt fails the next check.
  ASSERT_EQ(LibAddSizeCheckUrl(nginx_->httpUrl("/missing.bin").c_str()), LIB_OK);
  ASSERT_EQ(LibStartSizeCheck(), LIB_OK);
  EXPECT_EQ(nextEvent({LIB_EVENT_SIZE_CHECK_DONE, LIB_EVENT_SIZE_CHECK_FAILED}), LIB_EVENT_SIZE_CHECK_FAILED);
  const Lines lines = libtest::libraryLines();
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.rfind("ContentLength Check Complete file:3 sec:", 0) == 0; }),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "ContentLength Check Failed reason:ResCode:404 file:0 url:" + nginx_->httpUrl("/missing.bin")),
            lines.end());
}

}  // namespace
