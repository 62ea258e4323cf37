// The publisher's word on a game's files: SHA256SUMS (lines "<sha-256 hex>  <name>",
// as sha256sum writes them) signed with the publisher's Ed25519 key in
// SHA256SUMS.sig beside it, both in the download list's folder.
//
// Pure helpers and one file reader; any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace publishedsums {

inline constexpr const char* kChecksumsName = "SHA256SUMS";
inline constexpr const char* kSignatureName = "SHA256SUMS.sig";

// The folder URL of a list URL: the text up to and with its last "/".
std::string FolderOf(std::string_view listUrl);

// The names and their lower-case SHA-256 hex; false for a text with a line that
// is not "<64 hex digits> <space or '*'><name>" or that names a file twice.
bool Parse(std::string_view text, std::map<std::string, std::string>* byName);

}  // namespace publishedsums
