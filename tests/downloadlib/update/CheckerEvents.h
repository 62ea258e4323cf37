// A listener of the content-length checker for tests: records "finished
// <total>", "failed <text>" and "failed", on the worker thread; and the fixture
// that puts a checker with that listener on a session loop.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "downloadlib/base/ServiceLog.h"
#include "downloadlib/update/CContentLengthChecker.h"
#include "downloadlib/update/IContentLengthCheckerEventListener.h"
#include "tests/downloadlib/update/SessionTestSupport.h"

namespace sessiontest {

struct CheckerEvents : IContentLengthCheckerEventListener {
  std::vector<std::string> log;

  void OnCheckFinished(int64_t total) override { log.push_back("finished " + std::to_string(total)); }
  void OnCheckFailed(const char* text) override { log.push_back("failed " + std::string(text)); }
  void OnCheckFailed() override { log.push_back("failed"); }
};

// The checker under test, each test reading the service log from its first line.
class CheckerLoopTest : public SessionLoopTest {
 protected:
  void SetUp() override {
    SessionLoopTest::SetUp();
    servicelog::ResetLog();
  }
  void makeOnLoop() override { checker_ = std::make_unique<CContentLengthChecker>(&events_); }
  void dropOnLoop() override { checker_.reset(); }

  CheckerEvents events_;
  std::unique_ptr<CContentLengthChecker> checker_;
};

}  // namespace sessiontest
