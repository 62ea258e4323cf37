/*
 * Chooses which IPv4 address of a host to try next from how earlier tries went. A lookup creates
 * and resolves the entry on first use; the mark functions then reorder its list, so good records
 * stay in front and the latest failure goes to the back. All of them work on one shared map that
 * has no lock of its own.
 */
#include "ndx/nodrixqos/platform/cpHostAddressCache.h"

#include <algorithm>
#include <map>
#include <utility>

#include "ndx/nodrixqos/platform/cpSocketRecord.h"
#include "ndx/nodrixqos/platform/cpTime.h"

namespace {

// A list older than this is resolved again while none of its addresses is good.
constexpr uint32_t kRefreshSeconds = 5;
// A bad address stays at the back of its list this long.
constexpr uint32_t kBadSeconds = 30;

// A record is good, bad (badSince set) or untried (good false, badSince 0).
struct AddressRecord {
  uint32_t address = 0;
  bool good = false;
  uint32_t badSince = 0;  // calendar seconds; 0 = never marked bad
};

struct HostEntry {
  std::string host;
  uint16_t port = 0;
  uint32_t resolvedAt = 0;
  std::vector<AddressRecord> records;
};

std::map<std::string, HostEntry>& cache() {
  static std::map<std::string, HostEntry> entries;
  return entries;
}

cpHostResolver& testResolver() {
  static cpHostResolver resolver;
  return resolver;
}

// The host text is used as given, so two spellings of one name get separate entries.
std::string keyOf(const char* host, uint16_t port) { return std::string(host) + ":" + std::to_string(port); }

bool resolve(const std::string& host, std::vector<uint32_t>& addresses) {
  if (testResolver()) return testResolver()(host, addresses);
  return cpResolveHostAll(host.c_str(), &addresses) >= 0;
}

bool listed(const std::vector<AddressRecord>& records, uint32_t address) {
  return std::any_of(records.begin(), records.end(), [address](const AddressRecord& r) { return r.address == address; });
}

// Keeps the good records and the recently bad ones, resolves again, and orders
// the list: good, then new, then bad.
void refresh(HostEntry& entry, uint32_t now) {
  std::vector<AddressRecord> good;
  std::vector<AddressRecord> bad;
  // A record marked bad at second 100 is kept through 130 and dropped at 131. An untried record
  // matches neither branch and returns only if the resolver lists it again.
  for (const AddressRecord& r : entry.records) {
    if (r.good) {
      good.push_back(r);
    } else if (r.badSince != 0 && now - r.badSince <= kBadSeconds) {
      bad.push_back(r);
    }
  }
  std::vector<AddressRecord> fresh;
  std::vector<uint32_t> resolved;
  if (resolve(entry.host, resolved)) {
    for (uint32_t address : resolved) {
      // Known addresses keep their state instead of starting over as untried. The test against
      // fresh drops repeats within the resolver's answer.
      if (listed(good, address) || listed(bad, address) || listed(fresh, address)) continue;
      fresh.push_back({address, false, 0});
    }
  }
  // Stamped even when the resolve failed, so the next attempt also waits out kRefreshSeconds.
  entry.resolvedAt = now;
  entry.records = std::move(good);
  entry.records.insert(entry.records.end(), fresh.begin(), fresh.end());
  entry.records.insert(entry.records.end(), bad.begin(), bad.end());
}

// The pointer stays valid while other entries are added, because std::map does not move its
// elements.
HostEntry* find(const char* host, uint16_t port) {
  if (!host) return nullptr;
  auto it = cache().find(keyOf(host, port));
  return it == cache().end() ? nullptr : &it->second;
}

}  // namespace

bool LookupAddress(const char* host, uint16_t port, uint32_t* address) {
  if (address) *address = 0;
  if (!host || !address) return false;
  const uint32_t now = cpCalendarSeconds();
  HostEntry* entry = find(host, port);
  if (!entry) {
    HostEntry fresh;
    fresh.host = host;
    fresh.port = port;
    entry = &cache().emplace(keyOf(host, port), std::move(fresh)).first->second;
    // This stamps resolvedAt with the same now, so the age test below sees 0 and does not resolve
    // twice.
    refresh(*entry, now);
  }
  for (const AddressRecord& r : entry->records) {
    if (r.good) {
      *address = r.address;
      return true;
    }
  }
  if (now - entry->resolvedAt >= kRefreshSeconds) refresh(*entry, now);
  // Without a good record the front one is the answer, even if it is marked bad.
  if (entry->records.empty()) return false;
  *address = entry->records.front().address;
  return true;
}

void MarkAddressGood(const char* host, uint16_t port, uint32_t address) {
  HostEntry* entry = find(host, port);
  if (!entry) return;
  auto& records = entry->records;
  auto it = std::find_if(records.begin(), records.end(), [address](const AddressRecord& r) { return r.address == address; });
  if (it == records.end()) return;
  // Copied first, because the erase invalidates the iterator.
  AddressRecord r = *it;
  records.erase(it);
  r.good = true;
  r.badSince = 0;
  records.insert(records.begin(), r);
}

// With a list A, B, marking A bad gives B, A, so B is tried next. Marking B bad as well gives A,
// B, and the address that failed longest ago gets its turn again.
void MarkAddressBad(const char* host, uint16_t port, uint32_t address) {
  HostEntry* entry = find(host, port);
  if (!entry) return;
  auto& records = entry->records;
  auto it = std::find_if(records.begin(), records.end(), [address](const AddressRecord& r) { return r.address == address; });
  if (it == records.end()) return;
  AddressRecord r = *it;
  records.erase(it);
  r.good = false;
  r.badSince = cpCalendarSeconds();
  records.push_back(r);
}

std::vector<uint32_t> cpHostAddressList(const char* host, uint16_t port) {
  std::vector<uint32_t> list;
  if (HostEntry* entry = find(host, port)) {
    for (const AddressRecord& r : entry->records) list.push_back(r.address);
  }
  return list;
}

void cpResetHostAddressCache() { cache().clear(); }

void cpSetHostResolverForTesting(cpHostResolver resolver) { testResolver() = std::move(resolver); }
