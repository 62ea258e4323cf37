/*
 * Checks the order in which cached addresses of a host are tried, and when the host is resolved
 * again. A table stands in for the resolver and counts its calls, and a manual clock decides how
 * old a list is. The tests look a host up, mark addresses good or bad, let time pass, and then
 * compare the answer, the stored list and the lookup count. Cache, resolver and clock are shared
 * by the whole process, so they are set and reset around each test.
 */
#include "ndx/nodrixqos/platform/cpHostAddressCache.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "sys/Clock.h"
#include "sys/Socket.h"

namespace {

// Text that does not parse fails the running test and yields 0.
uint32_t ip(const char* text) {
  uint32_t a = 0;
  EXPECT_TRUE(sys::parseIPv4(text, &a));
  return a;
}

// A resolver that answers from a table and counts the lookups, and a clock that
// only moves when told to.
class HostAddressCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sys::setClockForTesting(&clock_);
    cpResetHostAddressCache();
    // The call is counted before the table is searched, so failed resolutions count too. A host
    // listed with no addresses is a failure, just like an unknown one.
    cpSetHostResolverForTesting([this](const std::string& host, std::vector<uint32_t>& out) {
      ++lookups_[host];
      auto it = hosts_.find(host);
      if (it == hosts_.end()) return false;
      out = it->second;
      return !out.empty();
    });
  }
  // The resolver captures the fixture and the clock is its member, so both are uninstalled before
  // the fixture is destroyed.
  void TearDown() override {
    cpSetHostResolverForTesting(nullptr);
    cpResetHostAddressCache();
    sys::setClockForTesting(nullptr);
  }

  uint32_t lookup(const char* host, uint16_t port = 80) {
    // The arbitrary start value makes an answer that was never written show up in the comparison.
    uint32_t address = 12345;
    EXPECT_TRUE(LookupAddress(host, port, &address)) << host;
    return address;
  }
  void after(int64_t seconds) { clock_.advanceMs(seconds * 1000); }

  sys::ManualClock clock_;
  std::map<std::string, std::vector<uint32_t>> hosts_;
  std::map<std::string, int> lookups_;
};

// At second 4 the list is still young enough to use, so the second address is answered from it and
// the lookup count stays at 1.
TEST_F(HostAddressCacheTest, ABadAddressGivesWayToTheNextOne) {
  hosts_["cdn.test"] = {ip("10.0.0.1"), ip("10.0.0.2")};
  EXPECT_EQ(lookup("cdn.test"), ip("10.0.0.1"));
  MarkAddressBad("cdn.test", 80, ip("10.0.0.1"));
  after(4);
  EXPECT_EQ(lookup("cdn.test"), ip("10.0.0.2"));
  EXPECT_EQ(lookups_["cdn.test"], 1) << "a list younger than 5 seconds is not resolved again";
}

// A good address moves to the front and is answered at seconds 10, 20 and 30 although the list is
// long past 5 seconds. Marking it bad ends that: the list is now 30 seconds old, so the host is
// resolved a second time.
TEST_F(HostAddressCacheTest, AGoodAddressIsAnsweredWithoutResolvingUntilMarkedBad) {
  hosts_["cdn.test"] = {ip("10.0.0.1"), ip("10.0.0.2")};
  lookup("cdn.test");
  MarkAddressGood("cdn.test", 80, ip("10.0.0.2"));
  for (int i = 0; i < 3; ++i) {
    after(10);
    EXPECT_EQ(lookup("cdn.test"), ip("10.0.0.2"));
  }
  EXPECT_EQ(lookups_["cdn.test"], 1);
  EXPECT_EQ(cpHostAddressList("cdn.test", 80), (std::vector<uint32_t>{ip("10.0.0.2"), ip("10.0.0.1")}));

  MarkAddressBad("cdn.test", 80, ip("10.0.0.2"));
  EXPECT_EQ(lookup("cdn.test"), ip("10.0.0.1")) << "the list is old: resolved again, the bad one at the back";
  EXPECT_EQ(lookups_["cdn.test"], 2);
  EXPECT_EQ(cpHostAddressList("cdn.test", 80), (std::vector<uint32_t>{ip("10.0.0.1"), ip("10.0.0.2")}));
}

// The refresh at second 20 falls within the 30 seconds, so the bad address stays last although the
// resolver names it first. At second 31 the mark has run out and the resolver's order applies
// again.
TEST_F(HostAddressCacheTest, ABadAddressStaysAtTheBackForThirtySecondsThenComesBackAsNew) {
  hosts_["cdn.test"] = {ip("10.0.0.1"), ip("10.0.0.2"), ip("10.0.0.3")};
  lookup("cdn.test");
  MarkAddressBad("cdn.test", 80, ip("10.0.0.1"));  // second 0

  after(20);
  lookup("cdn.test");  // refresh at second 20
  EXPECT_EQ(cpHostAddressList("cdn.test", 80),
            (std::vector<uint32_t>{ip("10.0.0.2"), ip("10.0.0.3"), ip("10.0.0.1")}));

  after(11);
  lookup("cdn.test");  // refresh at second 31: dropped, then added again in resolver order
  EXPECT_EQ(cpHostAddressList("cdn.test", 80),
            (std::vector<uint32_t>{ip("10.0.0.1"), ip("10.0.0.2"), ip("10.0.0.3")}));
}

// The same host is resolved once for each port, hence two lookups. A mark made for port 80 leaves
// the answer for port 443 as it was.
TEST_F(HostAddressCacheTest, EachPortHasItsOwnEntry) {
  hosts_["cdn.test"] = {ip("10.0.0.1"), ip("10.0.0.2")};
  lookup("cdn.test", 80);
  lookup("cdn.test", 443);
  MarkAddressBad("cdn.test", 80, ip("10.0.0.1"));
  EXPECT_EQ(lookup("cdn.test", 80), ip("10.0.0.2"));
  EXPECT_EQ(lookup("cdn.test", 443), ip("10.0.0.1"));
  EXPECT_EQ(lookups_["cdn.test"], 2);
}

// The resolver names the first address twice. The first lookup has to drop the repeat within one
// answer, and the refresh at second 6 has to merge three names into a list that already holds both
// addresses.
TEST_F(HostAddressCacheTest, ARefreshNeverListsAnAddressTwice) {
  hosts_["cdn.test"] = {ip("10.0.0.1"), ip("10.0.0.2"), ip("10.0.0.1")};
  lookup("cdn.test");
  EXPECT_EQ(cpHostAddressList("cdn.test", 80), (std::vector<uint32_t>{ip("10.0.0.1"), ip("10.0.0.2")}));
  MarkAddressGood("cdn.test", 80, ip("10.0.0.2"));
  MarkAddressBad("cdn.test", 80, ip("10.0.0.1"));
  MarkAddressBad("cdn.test", 80, ip("10.0.0.2"));  // no good one left: the next lookup refreshes
  after(6);
  lookup("cdn.test");
  EXPECT_EQ(cpHostAddressList("cdn.test", 80), (std::vector<uint32_t>{ip("10.0.0.1"), ip("10.0.0.2")}));
}

// A failed lookup sets the output to 0, overwriting the 7. Marking an address the list does not
// hold must not add it, whether the host is unknown or only the address is.
TEST_F(HostAddressCacheTest, AnUnknownHostFailsAndMarkingUnknownAddressesDoesNothing) {
  uint32_t address = 7;
  EXPECT_FALSE(LookupAddress("nowhere.test", 80, &address));
  EXPECT_EQ(address, 0u);
  MarkAddressBad("never-looked-up.test", 80, ip("10.0.0.9"));
  hosts_["cdn.test"] = {ip("10.0.0.1")};
  lookup("cdn.test");
  MarkAddressGood("cdn.test", 80, ip("10.0.0.9"));
  EXPECT_EQ(cpHostAddressList("cdn.test", 80), std::vector<uint32_t>{ip("10.0.0.1")});

  // A failed resolution keeps what the entry had.
  MarkAddressBad("cdn.test", 80, ip("10.0.0.1"));
  // From here on the resolver fails. The entry is older than 5 seconds and its only address is
  // marked bad, yet that address is still answered, since a doubtful address is better than none.
  hosts_.erase("cdn.test");
  after(6);
  EXPECT_EQ(lookup("cdn.test"), ip("10.0.0.1"));
}

TEST(HostAddressCacheSystemResolver, ResolvesALiteralAddress) {
  // No fixture is used here, so the system resolver and the real clock are at work. The resets on
  // both sides keep the entry from being shared with other tests.
  cpResetHostAddressCache();
  uint32_t address = 0;
  EXPECT_TRUE(LookupAddress("127.0.0.1", 8080, &address));
  EXPECT_EQ(address, sys::loopbackAddress());
  cpResetHostAddressCache();
}

}  // namespace
