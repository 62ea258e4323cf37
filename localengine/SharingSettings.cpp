/*
 * Turns settings text into a SharingSettings value that starts from the defaults and takes over
 * one usable line at a time, so a bad line costs only its own setting. UploadCap works out the cap
 * from the stored limit and a measured rate. In SharingSettingsFile, Load records the file stamp
 * that Changed compares with. The table of local networks serves both the address test here and
 * the session's IP filter.
 */
#include "localengine/SharingSettings.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <charconv>
#include <sstream>

#include "downloadlib/rules/TransferRules.h"
#include "sys/File.h"
#include "sys/Paths.h"
#include "sys/Text.h"

namespace localengine {
namespace {


// Takes the text only if all of it is one decimal number within low and high; "80x", "+5" and an
// empty text fail. On failure out is left alone, which is why Parse can pass a settings field
// directly and keep its default.
bool number(const std::string& text, int64_t low, int64_t high, int64_t* out) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty() || value < low || value > high) return false;
  *out = value;
  return true;
}

}  // namespace

const int64_t SharingSettings::kSlowRate = transferrules::kSlowRate;

const char* peerSharingName(PeerSharing sharing) {
  switch (sharing) {
    case PeerSharing::On:
      return "on";
    case PeerSharing::Lan:
      return "lan";
    case PeerSharing::Off:
      return "off";
  }
  return "on";
}

SharingSettings SharingSettings::Parse(const std::string& text, std::vector<std::string>* problems) {
  SharingSettings s;
  std::istringstream lines(text);
  int lineNumber = 0;
  for (std::string line; std::getline(lines, line);) {
    ++lineNumber;
    line = std::string(sys::trimmed(line));
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    const std::string_view whole = line;
    // Without an equals sign eq is npos and name is the whole line; ok is then false, so the line
    // ends in the last branch and is reported.
    const std::string name(sys::trimmed(whole.substr(0, eq)));
    const std::string value(eq == std::string::npos ? std::string_view() : sys::trimmed(whole.substr(eq + 1)));
    bool ok = eq != std::string::npos;
    if (ok && name == "peer-sharing") {
      if (value == "on") {
        s.sharing = PeerSharing::On;
      } else if (value == "lan") {
        s.sharing = PeerSharing::Lan;
      } else if (value == "off") {
        s.sharing = PeerSharing::Off;
      } else {
        ok = false;
      }
    } else if (ok && name == "upload-limit") {
      int64_t n = 0;
      if (!value.empty() && value.back() == '%' && number(value.substr(0, value.size() - 1), 1, 1000, &n)) {
        s.uploadPercent = static_cast<int>(n);
        // UploadCap looks at the fixed rate first, so a percentage must clear one set by an
        // earlier line, or it would have no effect.
        s.uploadBytesPerSecond = 0;
      } else if (number(value, 1, int64_t{1} << 40, &n)) {
        // KiB become bytes: "500" gives 512000. The largest value allowed, 2^40, gives 2^50, well
        // within 64 bits.
        s.uploadBytesPerSecond = n * 1024;
      } else {
        ok = false;
      }
    } else if (ok && name == "download-limit") {
      int64_t n = 0;
      // Zero is allowed here, unlike for the upload limit. The upper bound keeps the rate in bytes
      // just below 2^32.
      ok = number(value, 0, (int64_t{1} << 22) - 1, &n);
      if (ok) s.downloadBytesPerSecond = n * 1024;
    } else if (ok && name == "peer-interface") {
      // libtorrent reads its interface settings as comma-separated lists, so a comma would make
      // several interfaces of one. The address itself is not checked here.
      ok = !value.empty() && value.find_first_of(" ,") == std::string::npos;
      if (ok) s.peerInterface = value;
    } else if (ok && name == "share-after-job") {
      ok = number(value, 0, 86400, &s.shareAfterSeconds);
    } else {
      ok = false;
    }
    if (!ok && problems) {
      problems->push_back("settings line " + std::to_string(lineNumber) + " not used: " + line);
    }
  }
  return s;
}

SharingSettings SharingSettings::Load(const std::string& folder, std::vector<std::string>* problems) {
  std::string text;
  // A file that cannot be read gives the defaults just as a missing one does, and adds nothing to
  // problems.
  if (sys::readFile(sys::joinPath(folder, kFileName), text) != sys::FileError::Ok) return SharingSettings{};
  return Parse(text, problems);
}

int64_t SharingSettings::UploadCap(int64_t bestRate, bool slow) const {
  if (uploadBytesPerSecond > 0) return slow ? std::min(uploadBytesPerSecond, kSlowRate) : uploadBytesPerSecond;
  // Until a rate is measured the slow rate stands in, so the cap does not start near zero. At 80%
  // a best rate of 10000000 gives 8000000, provided the slow rate is lower.
  const int64_t rate = slow ? kSlowRate : std::max(bestRate, kSlowRate);
  // The division can round down to 0, which libtorrent takes as no limit; the floor of 1 keeps a
  // cap in force.
  return std::max<int64_t>(1, rate * uploadPercent / 100);
}

std::string SharingSettings::Describe() const {
  std::string limit = uploadBytesPerSecond > 0 ? std::to_string(uploadBytesPerSecond / 1024) + " KiB/s"
                                               : std::to_string(uploadPercent) + "% of the download rate";
  const std::string download =
      downloadBytesPerSecond > 0 ? std::to_string(downloadBytesPerSecond / 1024) + " KiB/s" : std::string("none");
  return std::string("sharing: ") + peerSharingName(sharing) + ", upload limit " + limit + ", download limit " +
         download + ", share after job " + std::to_string(shareAfterSeconds) + " s";
}

SharingSettingsFile::SharingSettingsFile(const std::string& folder)
    : path_(sys::joinPath(folder, SharingSettings::kFileName)), folder_(folder) {}

SharingSettings SharingSettingsFile::Load(std::vector<std::string>* problems) {
  // The stamp before the read: a write in between is seen as a change next time.
  loaded_ = sys::fileStamp(path_);
  return SharingSettings::Load(folder_, problems);
}

// Does not take over the new stamp, so a change goes on being reported until Load is called.
bool SharingSettingsFile::Changed() const { return !(sys::fileStamp(path_) == loaded_); }

// The texts are parsed with the throwing make_address, here and in sharingFilter, so each entry
// must be a valid numeric address, with both ends of one family and the lower one first.
const std::vector<AddressRange>& localNetworkRanges() {
  static const std::vector<AddressRange> ranges = {
      {"127.0.0.0", "127.255.255.255"},  // loopback
      {"10.0.0.0", "10.255.255.255"},    // private
      {"172.16.0.0", "172.31.255.255"},
      {"192.168.0.0", "192.168.255.255"},
      {"169.254.0.0", "169.254.255.255"},  // link-local
      {"::1", "::1"},
      {"fc00::", "fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},  // unique local
      {"fe80::", "febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},  // link-local
  };
  return ranges;
}

bool isLocalNetworkAddress(const std::string& text) {
  boost::system::error_code ec;
  boost::asio::ip::address a = boost::asio::ip::make_address(text, ec);
  if (ec) return false;
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6());
  for (const AddressRange& r : localNetworkRanges()) {
    const auto first = boost::asio::ip::make_address(r.first);
    const auto last = boost::asio::ip::make_address(r.last);
    if (first.is_v4() == a.is_v4() && !(a < first) && !(last < a)) return true;
  }
  return false;
}

}  // namespace localengine
