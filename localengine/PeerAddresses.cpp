/*
 * Turns address texts from the settings and from web-seed URLs into what the libtorrent session
 * needs: interface strings, and two IP filters that map address ranges to numbers. The numbers
 * mean different things: in sharingFilter they are block flags, in everyAddressCapped a mask of
 * peer classes. The addresses seedHostAddresses looks up are what sharingFilter later lets
 * through.
 */
#include "localengine/PeerAddresses.h"

#include <libtorrent/address.hpp>
#include <libtorrent/session.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <algorithm>

namespace lt = libtorrent;

namespace localengine {
namespace {

const lt::address kFirstV4 = lt::make_address("0.0.0.0");
const lt::address kLastV4 = lt::make_address("255.255.255.255");
const lt::address kFirstV6 = lt::make_address("::");
const lt::address kLastV6 = lt::make_address("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff");

}  // namespace

void peerInterfaces(const std::string& text, std::string* listen, std::string* outgoing) {
  std::string address = text;
  std::string port = "0";
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    address = text.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    if (close != std::string::npos && close + 1 < text.size() && text[close + 1] == ':') port = text.substr(close + 2);
  } else if (std::count(text.begin(), text.end(), ':') == 1) {
    address = text.substr(0, text.find(':'));
    port = text.substr(text.find(':') + 1);
  }
  const bool v6 = address.find(':') != std::string::npos;
  *listen = (v6 ? "[" + address + "]" : address) + ":" + port;
  *outgoing = address;
}

std::string urlHost(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return {};
  // With no path, query or fragment the search gives npos; the length is then still more than what
  // is left, and substr takes the rest.
  std::string authority = url.substr(scheme + 3, url.find_first_of("/?#", scheme + 3) - (scheme + 3));
  if (const size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  if (!authority.empty() && authority.front() == '[') return authority.substr(1, authority.find(']') - 1);
  return authority.substr(0, authority.find(':'));
}

std::vector<std::string> seedHostAddresses(const std::vector<std::string>& urls) {
  std::vector<std::string> out;
  boost::asio::io_context io;
  boost::asio::ip::tcp::resolver resolver(io);
  for (const std::string& url : urls) {
    const std::string host = urlHost(url);
    if (host.empty()) continue;
    boost::system::error_code rec;
    const auto results = resolver.resolve(host, "", rec);
    // A name that does not resolve is skipped and the others still count. URLs on the same host
    // add its addresses again.
    if (rec) continue;
    for (const auto& r : results) out.push_back(r.endpoint().address().to_string());
  }
  return out;
}

lt::ip_filter everyAddressCapped() {
  // The filter's value is a bit mask with one bit per peer class, so the class id has to be
  // shifted into a bit.
  const auto global = 1u << static_cast<uint32_t>(lt::session::global_peer_class_id);
  lt::ip_filter classes;
  classes.add_rule(kFirstV4, kLastV4, global);
  classes.add_rule(kFirstV6, kLastV6, global);
  return classes;
}

lt::ip_filter sharingFilter(PeerSharing sharing, const std::set<std::string>& seedAddresses) {
  lt::ip_filter filter;
  // A later rule replaces earlier ones where they overlap, so the blocking rules must come first
  // and the exceptions after them. On would be filtered just like Off here.
  filter.add_rule(kFirstV4, kLastV4, lt::ip_filter::blocked);
  filter.add_rule(kFirstV6, kLastV6, lt::ip_filter::blocked);
  if (sharing == PeerSharing::Lan) {
    for (const AddressRange& r : localNetworkRanges()) {
      filter.add_rule(lt::make_address(r.first), lt::make_address(r.last), 0);
    }
  }
  for (const std::string& a : seedAddresses) {
    lt::error_code ec;
    const lt::address address = lt::make_address(a, ec);
    if (!ec) filter.add_rule(address, address, 0);
  }
  return filter;
}

}  // namespace localengine
