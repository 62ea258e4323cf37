// The traffic reporter against the relay sink (tools/relay_sink) on 127.0.0.1:
// batches arrive whole and in order, a relay that cannot be reached keeps the
// batches for the next connection, and an empty relay setting sends nothing.
#include "downloadlib/direct/CPlatformReporter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ndx/nodrixqos/platform/cpCQoS.h"
#include "ndx/nodrixqos/util/utSettings.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/NetLoop.h"
#include "tools/relay_sink/RelaySink.h"

namespace {

using namespace std::chrono_literals;

// The last argument grows with the position, 1000 for the first record and 2000 for the second, so
// records in the wrong order would not compare equal.
std::vector<PlatformReportRecord> records(const std::string& key, const std::vector<std::string>& urls) {
  std::vector<PlatformReportRecord> out(urls.size());
  for (size_t i = 0; i < urls.size(); ++i) FillReportRecord(&out[i], key, urls[i], 1000 * static_cast<int64_t>(i + 1));
  return out;
}

// The sink's batches are compared with the records' raw memory, so any change to the record's
// layout or padding changes the bytes expected on the wire.
std::string bytesOf(const std::vector<PlatformReportRecord>& batch) {
  return std::string(reinterpret_cast<const char*>(batch.data()), batch.size() * sizeof(PlatformReportRecord));
}

class ReporterTest : public ::testing::Test {
 protected:
  // The sink starts first because its endpoint goes into the setting, which must be there before a
  // test makes its first report.
  void SetUp() override {
    ASSERT_TRUE(sink_.start());
    utSetSetting(utSetting::RelayHost, sink_.endpoint());
    loop_.run([this] { reporter_ = std::make_unique<CPlatformReporter>(); });
  }
  void TearDown() override {
    // Destroying the reporter comes first, since the two waits below expect its registration and
    // its connection to the sink to be gone. The settings are global and are put back for the next
    // test.
    loop_.run([this] { reporter_.reset(); });
    EXPECT_TRUE(loop_.waitFor([] { return cpCQoS::Instance()->RegisteredCount() == 0; }));
    EXPECT_TRUE(sink_.waitForNoConnections(10s));
    utResetSettings();
  }
  void report(const std::vector<PlatformReportRecord>& batch) {
    loop_.run([&] { reporter_->Report(static_cast<int>(batch.size()), batch.data()); });
  }

  RelaySink sink_{RelaySink::Options{}};
  testsupport::NetLoop loop_;
  std::unique_ptr<CPlatformReporter> reporter_;
};

TEST_F(ReporterTest, BatchesReportedBeforeTheConnectionIsUpArriveInOrderOnOneConnection) {
  const auto first = records("job-a", {"http://h/1|http://m/1", "http://h/2"});
  const auto second = records("job-b", {"http://h/3"});
  // Both reports run in one task on the loop, so no connection event can be handled between them
  // and both batches are still queued when they are counted.
  loop_.run([&] {
    reporter_->Report(static_cast<int>(first.size()), first.data());
    reporter_->Report(static_cast<int>(second.size()), second.data());
    EXPECT_EQ(reporter_->QueuedBatches(), 2u);
  });
  ASSERT_TRUE(sink_.waitForBatches(2, 10s));
  EXPECT_EQ(sink_.batches(), (std::vector<std::string>{bytesOf(first), bytesOf(second)}));
  EXPECT_EQ(sink_.connectionsAccepted(), 1);
  // Both answered and nothing left: the reporter closes the connection.
  EXPECT_TRUE(loop_.waitFor([this] { return !reporter_->HasConnection(); }));
}

TEST_F(ReporterTest, ALaterReportOpensANewConnection) {
  const auto first = records("k", {"http://h/1"});
  report(first);
  ASSERT_TRUE(sink_.waitForBatches(1, 10s));
  // The first connection must be gone before the next report. Otherwise the second batch might
  // travel on it and the sink would count one connection instead of two.
  ASSERT_TRUE(loop_.waitFor([this] { return !reporter_->HasConnection(); }));
  const auto second = records("k", {std::string(400, 'u')});
  report(second);
  ASSERT_TRUE(sink_.waitForBatches(2, 10s));
  EXPECT_EQ(sink_.connectionsAccepted(), 2);
  // The URL field holds 255 characters and its terminating zero.
  const std::string received = sink_.batches()[1];
  // One record takes 298 bytes. Its URL field starts at offset 33 and fills 256 bytes, so the 400
  // characters are cut to 255 and the zero stands at offset 288.
  ASSERT_EQ(received.size(), 298u);
  EXPECT_EQ(received.substr(33, 256), std::string(255, 'u') + '\0');
}

TEST_F(ReporterTest, AnUnreachableRelayKeepsTheBatchForTheNextConnection) {
  const sys::SocketAddress closed = testsupport::closedLoopbackPort();
  // The reporter already exists from SetUp, so this works only because the setting is read again
  // after construction.
  utSetSetting(utSetting::RelayHost, "127.0.0.1:" + std::to_string(closed.port));
  const auto lost = records("k", {"http://h/kept"});
  report(lost);
  // The refused connection goes away; the batch stays.
  ASSERT_TRUE(loop_.waitFor([this] { return !reporter_->HasConnection(); }));
  EXPECT_EQ(loop_.run([this] { return reporter_->QueuedBatches(); }), 1u);

  utSetSetting(utSetting::RelayHost, sink_.endpoint());
  const auto next = records("k", {"http://h/next"});
  // This report opens the new connection, and the kept batch goes out ahead of the new one.
  report(next);
  ASSERT_TRUE(sink_.waitForBatches(2, 10s));
  EXPECT_EQ(sink_.batches(), (std::vector<std::string>{bytesOf(lost), bytesOf(next)}));
}

TEST_F(ReporterTest, WithoutARelaySettingNothingIsSentOrKept) {
  utSetSetting(utSetting::RelayHost, "");
  report(records("k", {"http://h/1"}));
  loop_.run([this] {
    EXPECT_EQ(reporter_->QueuedBatches(), 0u);
    EXPECT_FALSE(reporter_->HasConnection());
  });
  EXPECT_EQ(sink_.connectionsAccepted(), 0);
}

// A host alone gets port 54547, and spaces around the setting are ignored.
TEST(ReporterEndpoint, TheSettingGivesHostAndPort) {
  std::string host;
  uint16_t port = 0;
  utSetSetting(utSetting::RelayHost, "relay.example");
  ASSERT_TRUE(CPlatformReporter::RelayEndpoint(&host, &port));
  EXPECT_EQ(host, "relay.example");
  EXPECT_EQ(port, 54547);
  utSetSetting(utSetting::RelayHost, " 127.0.0.1:6000 ");
  ASSERT_TRUE(CPlatformReporter::RelayEndpoint(&host, &port));
  EXPECT_EQ(host, "127.0.0.1");
  EXPECT_EQ(port, 6000);
  // A rejected setting has no host, or a port that is empty, zero, not a number or above 65535.
  // Cut to 16 bits, 70000 would turn into port 4464, so the range has to be checked before the
  // conversion.
  for (const char* bad : {"", "host:", "host:0", "host:70000", "host:x1", ":80"}) {
    utSetSetting(utSetting::RelayHost, bad);
    EXPECT_FALSE(CPlatformReporter::RelayEndpoint(&host, &port)) << bad;
  }
  utResetSettings();
}

}  // namespace
