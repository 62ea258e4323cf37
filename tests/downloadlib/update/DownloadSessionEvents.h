// A progress file and a session listener for the tests of CDownloadSession.
// Both are used on the worker thread only.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "downloadlib/update/IDownloadSessionEventListener.h"
#include "downloadlib/update/IProgressFile.h"

namespace sessiontest {

// Hands out its URLs in order, one per body taken; each URL has the mode given.
class TestProgressFile : public IProgressFile {
 public:
  std::vector<std::pair<std::string, int>> urls;  // URL and mode
  size_t next = 0;
  std::vector<std::pair<std::string, std::string>> consumed;  // URL and body

  bool NextUrl(std::string& out) override {
    if (next >= urls.size()) return false;
    out = urls[next].first;
    return true;
  }
  bool IsDone() override { return next >= urls.size(); }
  int Consume(const char* url, const unsigned char* data, int64_t length, int* mode) override {
    consumed.emplace_back(url, std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length)));
    *mode = ModeOf(url);
    ++next;
    return 0;
  }
  int ModeOf(const char* url) override {
    for (const auto& [u, mode] : urls) {
      if (u == url) return mode;
    }
    return 0;
  }
};

// "connected", "head <url> <length>", "progress <bytes>", "done <url> <length>",
// "failed <code>", with the context checked on every call.
struct SessionEvents : IDownloadSessionEventListener {
  void* expectedContext = nullptr;
  std::vector<std::string> log;
  bool contextsMatched = true;

  void OnSessionConnected(void* context) override { note(context, "connected"); }
  void OnSessionDone(void* context, const DownloadSessionResult& result) override {
    note(context, "done " + std::string(result.url) + " " + std::to_string(result.contentLength));
  }
  void OnSessionFailed(void* context, int code) override { note(context, "failed " + std::to_string(code)); }
  void OnSessionHeadReceived(void* context, const char* url, int64_t length) override {
    note(context, "head " + std::string(url) + " " + std::to_string(length));
  }
  void OnSessionBodyProgress(void* context, const char*, int64_t bytes) override {
    note(context, "progress " + std::to_string(bytes));
  }

  bool ended() const {
    for (const std::string& e : log) {
      if (e.rfind("done", 0) == 0 || e.rfind("failed", 0) == 0) return true;
    }
    return false;
  }
  // The log without the progress lines, which depend on how reads were cut.
  std::vector<std::string> withoutProgress() const {
    std::vector<std::string> out;
    for (const std::string& e : log) {
      if (e.rfind("progress", 0) != 0) out.push_back(e);
    }
    return out;
  }

 private:
  void note(void* context, std::string event) {
    contextsMatched = contextsMatched && context == expectedContext;
    log.push_back(std::move(event));
  }
};

}  // namespace sessiontest
