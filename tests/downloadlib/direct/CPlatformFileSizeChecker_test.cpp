// The direct route's size check against scripted peers: sizes known and
// measured, five sessions at a time, redirects, answers that cannot be measured,
// and files larger than the free space.
#include "downloadlib/direct/CPlatformFileSizeChecker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "downloadlib/base/DownloadLibTypes.h"
#include "downloadlib/http/RequestPlan.h"
#include "ndx/nodrixqos/platform/cpCQoS.h"
#include "tests/downloadlib/LibTestSupport.h"
#include "tests/downloadlib/direct/ScriptedHttpPeer.h"
#include "tests/support/NetLoop.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

namespace {

using namespace std::chrono_literals;
using directtest::ScriptedHttpPeer;
using Reply = ScriptedHttpPeer::Reply;
using Request = ScriptedHttpPeer::Request;

// Both callbacks set done, so a wait ends on failure as well as on success. code stays 0 unless
// OnSizeCheckError ran, which is how the tests tell the two apart, and calls counts both kinds, so
// a second notification would show.
struct CheckerEvents : ICheckerEventListener {
  bool done = false;
  SizeCheckResult result;
  int code = 0;
  std::string text;
  int calls = 0;
  void OnSizeCheckComplete(void*, const SizeCheckResult& r) override {
    ++calls;
    done = true;
    result = r;
  }
  void OnSizeCheckError(void*, int c, const char* t) override {
    ++calls;
    done = true;
    code = c;
    // The text is copied into a string, so it can be read after the callback has returned.
    text = t;
  }
};

class SizeCheckerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    libtest::useTemporaryEngineFolder();
    // Retries come at once: the waits between them are the request plan's.
    RequestPlan::SetRetryWaitsForTesting(false);
  }
  void TearDown() override {
    RequestPlan::SetRetryWaitsForTesting(true);
    // The checker is destroyed on the loop, where it was created, and before the wait below: the
    // loop must still run while whatever is registered with cpCQoS goes away.
    loop_.run([this] { checker_.reset(); });
    EXPECT_TRUE(loop_.waitFor([] { return cpCQoS::Instance()->RegisteredCount() == 0; }));
  }

  // Files must be added before start(), which passes entries_ to the checker. A size of -1 asks
  // for a measurement, and url may hold several alternatives separated by '|'. Without a folder
  // the file goes to the fixture's temporary one.
  void addFile(const std::string& url, int64_t size, const std::string& folder = "") {
    auto entry = std::make_unique<JobFileEntry>();
    // Index and name both come from the count before push_back, so the third file gets index 2 and
    // the name f2.
    entry->index = static_cast<int>(entries_.size());
    entry->url = url;
    entry->folder = (folder.empty() ? folder_.str() : folder) + "/";
    entry->name = "f" + std::to_string(entries_.size());
    entry->size = size;
    entries_.push_back(std::move(entry));
  }
  void start() {
    loop_.run([this] {
      checker_ = std::make_unique<CPlatformFileSizeChecker>();
      // The listener has to be in place before StartCheck, because with known sizes the result is
      // delivered during that call.
      checker_->SetCheckerListener(&events_, this);
      checker_->StartCheck(entries_);
    });
  }
  bool waitForResult() {
    return loop_.waitFor([this] { return events_.done; }, 60s);
  }
  // The copy is made on the loop, so the test thread doesn't read the fields while a callback
  // writes them.
  CheckerEvents events() {
    return loop_.run([this] { return events_; });
  }

  testsupport::NetLoop loop_;
  testsupport::TempDir folder_;
  std::vector<std::unique_ptr<JobFileEntry>> entries_;
  std::unique_ptr<CPlatformFileSizeChecker> checker_;
  // Members are destroyed in reverse order, so events_ would go before checker_, which was given
  // its address. TearDown avoids this by resetting the checker first.
  CheckerEvents events_;
};

Reply sized(int64_t size) {
  Reply reply;
  reply.contentLength = size;
  return reply;
}

TEST_F(SizeCheckerTest, KnownSizesAreAddedUpAtOnceWithoutARequest) {
  addFile("http://127.0.0.1:1/a", 100);
  addFile("http://127.0.0.1:1/b", 23);
  start();
  // The result came inside StartCheck itself.
  const CheckerEvents e = events();
  ASSERT_TRUE(e.done);
  EXPECT_EQ(e.result.total, 123);
  EXPECT_EQ(e.result.fileCount, 2);
  EXPECT_EQ(e.result.present, 0);
}

TEST_F(SizeCheckerTest, SevenUnknownSizesAreMeasuredFiveAtATime) {
  // The digit in the path makes each size different: "/f3" has '3' at position 2 and measures
  // 1003. A file counted twice or left out would change the sum.
  ScriptedHttpPeer peer([](const Request& request, int) { return sized(1000 + (request.path[2] - '0')); });
  // Held answers keep every started session open, so the number of pending requests shows how many
  // run side by side. Without the hold, early sessions could finish before the fifth began.
  peer.hold();
  for (int i = 0; i < 7; ++i) addFile(peer.url("/f" + std::to_string(i)), -1);
  addFile(peer.url("/known"), 5);
  start();
  ASSERT_TRUE(testsupport::waitFor([&] { return peer.pending() == 5; }, 20s));
  EXPECT_EQ(loop_.run([this] { return checker_->ActiveSessions(); }), 5u);
  peer.release();
  ASSERT_TRUE(waitForResult());
  const CheckerEvents e = events();
  EXPECT_EQ(e.calls, 1);
  EXPECT_EQ(e.result.fileCount, 8);
  // 7000 + 21 + 5 = 7026. The known file counts towards the total and the eight files, but not
  // towards the seven requests.
  EXPECT_EQ(e.result.total, 7 * 1000 + (0 + 1 + 2 + 3 + 4 + 5 + 6) + 5);
  EXPECT_EQ(peer.requests().size(), 7u);
  EXPECT_LE(peer.maxPending(), 5);
  // Measuring asks for the whole file, without a Range.
  for (const Request& r : peer.requests()) EXPECT_EQ(r.rangeStart, -1);
}

struct AnswerCase {
  const char* name;
  std::vector<Reply> replies;  // the answers in order (the last repeats)
  int expectedCode;            // 0: measured
  int64_t expectedSize;
  size_t expectedRequests;
  const char* why = "";  // a failure: the text's end, after the URL last tried
};

Reply redirect(const std::string& location, int status = 302) {
  Reply reply;
  reply.status = status;
  reply.headers = "Location: " + location + "\r\n";
  return reply;
}

TEST_F(SizeCheckerTest, AnswersDecideTheMeasure) {
  Reply noLength;
  noLength.contentLength = -1;
  noLength.body = "body until close";
  Reply missing;
  missing.status = 404;
  // The single reply of the "three redirects" case repeats: /dir/file leads to /again, /again
  // leads to itself, and the redirect in the third answer ends the check. An empty file is a valid
  // measure of 0, unlike an answer without a length.
  const std::vector<AnswerCase> cases = {
      {"a redirect, then the file", {redirect("other"), sized(4321)}, 0, 4321, 2},
      {"a 301, then the file", {redirect("other", 301), sized(4321)}, 0, 4321, 2},
      {"a 307, then the file", {redirect("other", 307), sized(4321)}, 0, 4321, 2},
      {"a 308, then the file", {redirect("other", 308), sized(4321)}, 0, 4321, 2},
      {"three redirects use up the alternative", {redirect("/again")}, LIB_NOTICE_JOB_FAILED, 0, 3,
       "/again: too many redirects"},
      {"no Content-Length", {noLength}, LIB_NOTICE_JOB_FAILED, 0, 1, "/dir/file: HTTP 200 without a Content-Length"},
      {"an empty file measures 0", {sized(0)}, 0, 0, 1},
      {"not found", {missing}, LIB_NOTICE_JOB_FAILED, 0, 1, "/dir/file: HTTP 404"},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The old checker goes before the entries and events it was given are cleared. Each case also
    // gets its own peer, so its request index starts at 0.
    loop_.run([this] { checker_.reset(); });
    entries_.clear();
    events_ = CheckerEvents();
    ScriptedHttpPeer peer([&](const Request&, int index) {
      // The index is clamped to the last reply: with one reply, the third request has index 2 and
      // min(2, 0) picks reply 0. A case needs at least one reply, as size() - 1 would wrap around
      // on an empty list.
      return c.replies[std::min(static_cast<size_t>(index), c.replies.size() - 1)];
    });
    addFile(peer.url("/dir/file"), -1);
    start();
    ASSERT_TRUE(waitForResult());
    const CheckerEvents e = events();
    EXPECT_EQ(e.code, c.expectedCode);
    if (c.expectedCode == 0) {
      EXPECT_EQ(e.result.total, c.expectedSize);
      EXPECT_EQ(e.result.fileCount, 1);
      if (c.replies.front().status == 302) {
        // The location "other" is relative, so it replaces the last part of /dir/file.
        EXPECT_EQ(peer.requests().back().path, "/dir/other");
      }
    } else {
      // The peer's URL is put before the path and reason in why, which gives the complete expected
      // text.
      EXPECT_EQ(e.text, peer.url(c.why));
    }
    EXPECT_EQ(peer.requests().size(), c.expectedRequests);
  }
}

TEST_F(SizeCheckerTest, UnusableAlternativesAreTriedThreeTimesEachBeforeTheCheckFails) {
  const sys::SocketAddress refused = testsupport::closedLoopbackPort();
  // The first alternative has a scheme other than HTTP and the second a port where nobody listens.
  // The error text names the last one tried.
  const std::string urlText = "ftp://127.0.0.1/x|http://127.0.0.1:" + std::to_string(refused.port) + "/y";
  addFile(urlText, -1);
  start();
  ASSERT_TRUE(waitForResult());
  const CheckerEvents e = events();
  EXPECT_EQ(e.code, LIB_NOTICE_JOB_FAILED);
  EXPECT_EQ(e.text, "http://127.0.0.1:" + std::to_string(refused.port) + "/y: connection refused");
}

TEST_F(SizeCheckerTest, AMirrorWithoutTheFileHandsTheMeasureToTheNextAlternative) {
  ScriptedHttpPeer peer([](const Request& request, int) {
    Reply reply = sized(777);
    if (request.path == "/gone/f") reply.status = 404;
    return reply;
  });
  // Two requests in all mean that the 404 moves the check straight on to the second alternative,
  // without a retry of the first.
  addFile(peer.url("/gone/f") + "|" + peer.url("/there/f"), -1);
  start();
  ASSERT_TRUE(waitForResult());
  const CheckerEvents e = events();
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(e.result.total, 777);
  EXPECT_EQ(peer.requests().size(), 2u);
}

TEST_F(SizeCheckerTest, AFileLargerThanTheFreeSpaceFailsWith513) {
  testsupport::SmallFileSystem small(2);
  if (!small.available()) GTEST_SKIP() << "mounting a small file system needs root";
  // 3 << 20 is 3145728 bytes, more than the small file system can hold, while the 1000 bytes of
  // the other file fit.
  ScriptedHttpPeer peer([](const Request& request, int) { return sized(request.path == "/big" ? 3 << 20 : 1000); });
  // The folder does not exist yet: its file system is the one that counts.
  addFile(peer.url("/small"), -1, small.str() + "/not/yet");
  start();
  ASSERT_TRUE(waitForResult());
  EXPECT_EQ(events().code, 0);

  loop_.run([this] { checker_.reset(); });
  entries_.clear();
  events_ = CheckerEvents();
  addFile(peer.url("/small"), -1, small.str());
  addFile(peer.url("/big"), -1, small.str());
  start();
  ASSERT_TRUE(waitForResult());
  const CheckerEvents e = events();
  EXPECT_EQ(e.code, LIB_NOTICE_DISK_FULL);
  EXPECT_EQ(e.text, peer.url("/big"));
  // Checking sizes leaves nothing on the disk: neither a file nor the missing folder of the first
  // run has been created.
  EXPECT_TRUE(std::filesystem::is_empty(small.str()));
}

}  // namespace
