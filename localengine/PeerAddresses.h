// Addresses of the engine's peers and web seeds: the peer interface setting
// taken apart, a URL's host, the addresses a web seed's host has, and the IP
// filters the session uses for them.
#pragma once

#include <set>
#include <string>
#include <vector>

#include <libtorrent/ip_filter.hpp>

#include "localengine/SharingSettings.h"

namespace localengine {

// The listen and outgoing interfaces of "ADDR" or "ADDR:PORT" ("[V6]:PORT").
void peerInterfaces(const std::string& text, std::string* listen, std::string* outgoing);

// The host of "scheme://[user@]host[:port]/...", brackets of an IPv6 literal off.
std::string urlHost(const std::string& url);

// Every address the web seeds' host names have now. Blocking (name lookups);
// any thread but the engine's.
std::vector<std::string> seedHostAddresses(const std::vector<std::string>& urls);

// The peer class filter that puts every address into the global class: the
// upload cap then holds for peers on local networks too, whom libtorrent would
// otherwise leave unlimited.
libtorrent::ip_filter everyAddressCapped();

// The IP filter of a filtered session (lan, off): every address is blocked but
// the web seeds' and, for lan, the local networks'.
libtorrent::ip_filter sharingFilter(PeerSharing sharing, const std::set<std::string>& seedAddresses);

}  // namespace localengine
