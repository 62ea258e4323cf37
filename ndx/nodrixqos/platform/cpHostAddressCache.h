// The host address cache: every IPv4 address of a host, resolved once, with a
// preference for an address that worked and a penalty for one that failed.
//
// Entries are keyed by "host:port". A lookup answers the first good address
// without resolving; otherwise it re-resolves a list older than 5 seconds and
// answers its first address. Marking an address bad moves it to the back for 30
// seconds (a refresh after that drops it, and it comes back as new if the
// resolver still gives it); marking it good moves it to the front until it is
// marked bad. Time comes from the replaceable clock.
//
// One process-wide cache; worker thread only (callers hold the library lock).
// Entries live until the process ends.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// An IPv4 address (network byte order) for host and port. False (address 0) when
// the host has no address.
bool LookupAddress(const char* host, uint16_t port, uint32_t* address);
// Moves the address to the front of the host's list and marks it good. Nothing
// when the host/port was never looked up or the address is not in its list.
void MarkAddressGood(const char* host, uint16_t port, uint32_t address);
// Moves the address to the back of the host's list and marks it bad now.
void MarkAddressBad(const char* host, uint16_t port, uint32_t address);

// For tests: the addresses currently listed for host and port, in order.
std::vector<uint32_t> cpHostAddressList(const char* host, uint16_t port);
// For tests: forgets every entry.
void cpResetHostAddressCache();
// For tests: replaces the resolver (every IPv4 address of a host, in order; false
// when it fails). An empty function restores the system resolver.
using cpHostResolver = std::function<bool(const std::string& host, std::vector<uint32_t>& addresses)>;
void cpSetHostResolverForTesting(cpHostResolver resolver);
