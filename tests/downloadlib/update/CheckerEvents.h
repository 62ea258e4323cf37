// A listener of the content-length checker for tests: records "finished
// <total>", "failed <text>" and "failed", on the worker thread.
#pragma once

#include <string>
#include <vector>

#include "downloadlib/IContentLengthCheckerEventListener.h"

namespace sessiontest {

struct CheckerEvents : IContentLengthCheckerEventListener {
  std::vector<std::string> log;

  void OnCheckFinished(int64_t total) override { log.push_back("finished " + std::to_string(total)); }
  void OnCheckFailed(const char* text) override { log.push_back("failed " + std::string(text)); }
  void OnCheckFailed() override { log.push_back("failed"); }
};

}  // namespace sessiontest
