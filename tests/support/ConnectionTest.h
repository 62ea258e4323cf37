// A fixture for tests of the network stack: a worker loop with a manual clock and
// one connection context (context_) that the test builds on it. After each test
// the context is closed on the loop, what else the test holds there is dropped
// (dropOnLoop) and no test resolver or cached address is left behind.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ndx/nodrixqos/core/tvSmartPtr.h"
#include "ndx/nodrixqos/platform/cpCQoSContext.h"
#include "ndx/nodrixqos/platform/cpHostAddressCache.h"
#include "sys/Socket.h"
#include "tests/support/NetLoop.h"

namespace testsupport {

class ConnectionTest : public ::testing::Test {
 protected:
  void TearDown() override {
    loop_.run([this] {
      if (context_) context_->Close();
      context_.reset();
      dropOnLoop();
      cpSetHostResolverForTesting(nullptr);
      cpResetHostAddressCache();
    });
  }
  // Releases the layers and peers the test keeps besides the context.
  virtual void dropOnLoop() {}

  NetLoop loop_{NetLoop::Clock::Manual};
  tvSmartPtr<cpCQoSContext> context_;
};

// Names under ".test" are this machine and IPv4 literals are themselves; any
// other name does not resolve.
inline bool dotTestResolver(const std::string& host, std::vector<uint32_t>& out) {
  uint32_t address = 0;
  if (sys::parseIPv4(host, &address)) {
    out.push_back(address);
    return true;
  }
  if (host.size() > 5 && host.compare(host.size() - 5, 5, ".test") == 0) {
    out.push_back(sys::loopbackAddress());
    return true;
  }
  return false;
}

}  // namespace testsupport
