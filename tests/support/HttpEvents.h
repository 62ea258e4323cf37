// A listener of the HTTP client layer for tests: records the events it gets, in
// order, and the body bytes it consumed, and lets the test react inside an event
// (send the next piece of an upload, close the connection, consume only part of
// what is offered). Everything runs and is read on the worker thread (inside
// NetLoop::run).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ndx/nodrixqos/layers/nwIHttpClientExEventListener.h"

namespace testsupport {

class HttpEvents : public nwIHttpClientExEventListener {
 public:
  // "connected", "head", "data <n>", "complete", "drained", "closed",
  // "connect-timeout", "recv-timeout", "unreachable".
  std::vector<std::string> log;
  // Body bytes consumed so far.
  std::string body;
  // The context value of the last event.
  int32_t lastContext = -1;
  // How much of an offer to consume; everything by default.
  std::function<int32_t(const uint8_t*, int32_t)> consume;
  // Called after each event is logged, with its name (without the count).
  std::function<void(const std::string&)> react;

  void OnHttpConnected(int32_t context) override { note(context, "connected"); }
  void OnHttpHead(int32_t context) override { note(context, "head"); }
  int32_t OnHttpData(int32_t context, const uint8_t* data, int32_t length) override {
    const int32_t n = consume ? consume(data, length) : length;
    if (n > 0) body.append(reinterpret_cast<const char*>(data), static_cast<size_t>(std::min(n, length)));
    lastContext = context;
    log.push_back("data " + std::to_string(n));
    if (react) react("data");
    return n;
  }
  void OnHttpComplete(int32_t context) override { note(context, "complete"); }
  void OnHttpSendDrained(int32_t context) override { note(context, "drained"); }
  void OnHttpClosed(int32_t context) override { note(context, "closed"); }
  void OnHttpConnectTimeout(int32_t context) override { note(context, "connect-timeout"); }
  void OnHttpRecvTimeout(int32_t context) override { note(context, "recv-timeout"); }
  void OnHttpHostUnreach(int32_t context) override { note(context, "unreachable"); }

  bool saw(const std::string& event) const { return std::find(log.begin(), log.end(), event) != log.end(); }
  int count(const std::string& event) const {
    return static_cast<int>(std::count(log.begin(), log.end(), event));
  }
  // The log with every run of data events folded into one "data", so that
  // deliveries cut differently compare equal.
  std::vector<std::string> shape() const {
    std::vector<std::string> out;
    for (const std::string& e : log) {
      const std::string name = e.rfind("data", 0) == 0 ? "data" : e;
      if (name == "data" && !out.empty() && out.back() == "data") continue;
      out.push_back(name);
    }
    return out;
  }

 private:
  void note(int32_t context, const std::string& event) {
    lastContext = context;
    log.push_back(event);
    if (react) react(event);
  }
};

}  // namespace testsupport
