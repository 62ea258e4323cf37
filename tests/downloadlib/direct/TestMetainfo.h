// One-file metainfo of given bytes with SHA-1 piece hashes, as a publisher
// writes it, for the tests of the piece check.
#pragma once

#include <openssl/evp.h>

#include <algorithm>
#include <string>

namespace directtest {

// extra: further fields of the outer dictionary, bencoded, placed before "info"
// in key order by the caller.
inline std::string metainfoOf(const std::string& name, const std::string& bytes, size_t pieceLength,
                              const std::string& extra = "") {
  std::string pieces;
  for (size_t at = 0; at < bytes.size(); at += pieceLength) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data() + at, std::min(pieceLength, bytes.size() - at), digest, &size, EVP_sha1(), nullptr);
    pieces.append(reinterpret_cast<const char*>(digest), size);
  }
  return "d" + extra + "4:infod6:lengthi" + std::to_string(bytes.size()) + "e4:name" + std::to_string(name.size()) +
         ":" + name + "12:piece lengthi" + std::to_string(pieceLength) + "e6:pieces" + std::to_string(pieces.size()) +
         ":" + pieces + "ee";
}

}  // namespace directtest
