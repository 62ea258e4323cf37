/*
 * Hashes each file to be published from a folder and writes a metainfo file beside it, then one
 * URL list and one checksum file, signed when there is a key. PublishGame first gathers and checks
 * the names, so a refused name stops it before anything is written. Then, in download order, each
 * file goes through DigestFile, InfoDictionary, InfoHashOf and Metainfo, while its list and
 * checksum lines are added to two strings that are written after the last file.
 */
#include "tools/publish-engine/GamePublisher.h"

#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "sys/File.h"
#include "sys/Paths.h"
#include "tools/publish-engine/EnginePublisher.h"

namespace publisher {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kSmallestPiece = 256 << 10;
constexpr uint32_t kLargestPiece = 4 << 20;
constexpr uint64_t kPiecesPerFile = 1024;
constexpr size_t kSha1Size = 20;

using MdContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Calls itself for nested values and appends to one shared string. The integer 5 gives i5e, the
// string abc gives 3:abc, and a list of both gives li5e3:abce.
void encodeInto(const BencodeValue& v, std::string* out) {
  if (const auto* integer = std::get_if<int64_t>(&v.value)) {
    *out += 'i' + std::to_string(*integer) + 'e';
  } else if (const auto* bytes = std::get_if<std::string>(&v.value)) {
    *out += std::to_string(bytes->size()) + ':';
    *out += *bytes;
  } else if (const auto* list = std::get_if<BencodeValue::List>(&v.value)) {
    *out += 'l';
    for (const BencodeValue& item : *list) encodeInto(item, out);
    *out += 'e';
  } else {
    *out += 'd';
    // The map yields its keys in byte order, as bencoding demands; another order would change the
    // info hash.
    for (const auto& [key, item] : std::get<BencodeValue::Dictionary>(v.value)) {
      encodeInto(BencodeValue(key), out);
      encodeInto(item, out);
    }
    *out += 'e';
  }
}

std::string hexOf(const unsigned char* bytes, size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xf];
  }
  return out;
}

bool isExe(const std::string& name) {
  if (name.size() < 4) return false;
  std::string extension = name.substr(name.size() - 4);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return extension == ".exe";
}

bool endsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Whether publishing writes a file of this name into the folder.
bool isOutputName(const std::string& name, const std::string& listName) {
  // Keeps a second run from publishing the output of the first. PublishGame skips such names when
  // it lists the folder but refuses them when the caller gives them.
  return name == listName || name == kChecksumsName || name == kChecksumsSignatureName ||
         endsWith(name, kMetainfoExtension);
}

bool writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

}  // namespace

std::string Bencode(const BencodeValue& value) {
  std::string out;
  encodeInto(value, &out);
  return out;
}

// A 1 GiB file gets 1 MiB pieces: 1024 pieces of 512 KiB fall short of it, 1024 of 1 MiB just
// cover it. Above 4 GiB the length stays at 4 MiB and the number of pieces grows instead.
uint32_t PieceLengthFor(uint64_t size) {
  uint32_t length = kSmallestPiece;
  while (length < kLargestPiece && static_cast<uint64_t>(length) * kPiecesPerFile < size) length <<= 1;
  return length;
}

// Feeds each block to SHA-1 by itself and to one running SHA-256, so one pass gives both.
// pieceLength must not be zero, since it is a divisor below.
std::optional<FileDigest> DigestFile(const std::string& path, uint32_t pieceLength, std::string* error) {
  std::error_code ec;
  const uint64_t expected = fs::file_size(path, ec);
  std::ifstream in(path, std::ios::binary);
  MdContext whole(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (ec || !in || !whole || EVP_DigestInit_ex(whole.get(), EVP_sha256(), nullptr) != 1) {
    *error = "cannot read " + path;
    return std::nullopt;
  }
  // One piece at a time: a file of several GiB needs no more than one piece in memory.
  std::vector<char> piece(pieceLength);
  FileDigest digest;
  // Rounds up to whole pieces: 600 KiB in 256 KiB pieces makes 3, so 60 bytes.
  digest.pieces.reserve((expected + pieceLength - 1) / pieceLength * kSha1Size);
  while (in) {
    // A read stops short only at the end of the file.
    in.read(piece.data(), pieceLength);
    const auto filled = static_cast<size_t>(in.gcount());
    // When the size is an exact multiple of the piece length, one more read finds nothing. Without
    // this test it would add the SHA-1 of no data as an extra piece.
    if (filled == 0) break;
    unsigned char sha1[kSha1Size];
    if (EVP_Digest(piece.data(), filled, sha1, nullptr, EVP_sha1(), nullptr) != 1 ||
        EVP_DigestUpdate(whole.get(), piece.data(), filled) != 1) {
      *error = "cannot hash " + path;
      return std::nullopt;
    }
    digest.pieces.append(reinterpret_cast<const char*>(sha1), kSha1Size);
    digest.size += filled;
  }
  // Reaching the end sets eof and fail as well, so only bad tells of a read error.
  if (in.bad()) {
    *error = "cannot read " + path;
    return std::nullopt;
  }
  // The size was taken before the first read, so a file that grew or shrank while it was read
  // shows here.
  if (digest.size != expected) {
    *error = path + " changed while it was read";
    return std::nullopt;
  }
  unsigned char sha256[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(whole.get(), sha256, &length) != 1) {
    *error = "cannot hash " + path;
    return std::nullopt;
  }
  digest.sha256 = hexOf(sha256, length);
  return digest;
}

BencodeValue InfoDictionary(const std::string& name, uint32_t pieceLength, const FileDigest& digest) {
  return BencodeValue::Dictionary{
      {"length", static_cast<int64_t>(digest.size)},
      {"name", name},
      {"piece length", static_cast<int64_t>(pieceLength)},
      {"pieces", digest.pieces},
  };
}

BencodeValue Metainfo(const BencodeValue& info, const std::string& url, const std::vector<std::string>& trackers) {
  BencodeValue::Dictionary metainfo{{"info", info}, {"url-list", BencodeValue::List{url}}};
  if (!trackers.empty()) {
    // One tier a tracker: clients try them in the order given.
    BencodeValue::List tiers(trackers.size(), BencodeValue::List());
    // Trackers a and b give the tiers [[a], [b]], with a as announce.
    for (size_t i = 0; i < trackers.size(); ++i) {
      std::get<BencodeValue::List>(tiers[i].value).emplace_back(trackers[i]);
    }
    metainfo.emplace("announce", trackers.front());
    metainfo.emplace("announce-list", std::move(tiers));
  }
  return metainfo;
}

// Covers the info dictionary alone, so the web seed and trackers can change without changing the
// hash. It must be given the same value that goes into Metainfo.
std::string InfoHashOf(const BencodeValue& info) {
  const std::string encoded = Bencode(info);
  unsigned char sha1[kSha1Size];
  if (EVP_Digest(encoded.data(), encoded.size(), sha1, nullptr, EVP_sha1(), nullptr) != 1) return {};
  return hexOf(sha1, sizeof sha1);
}

std::vector<std::string> DownloadOrder(std::vector<std::string> names) {
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const bool aExe = isExe(a);
    const bool bExe = isExe(b);
    // Where just one name is an .exe, the other sorts first; otherwise bytes decide. So setup.exe,
    // b.bin, a.bin becomes a.bin, b.bin, setup.exe.
    return aExe != bExe ? bExe : a < b;
  });
  return names;
}

std::string RefusalOf(const std::string& folder, const std::string& name) {
  if (name.empty()) return "is empty";
  if (name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos) {
    return "is not a name inside the folder";
  }
  // The name goes into the list's URLs unchanged: it must not end or alter the
  // URL ("|" separates a line's alternative URLs).
  for (const char c : name) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and be refused
    // like control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte == 0x7f || c == '|' || c == '%' || c == '?' || c == '#') {
      return "cannot stand in a URL as it is";
    }
  }
  std::error_code ec;
  // symlink_status does not follow links, so a link is seen as one and not as its target.
  const fs::file_status status = fs::symlink_status(sys::joinPath(folder, name), ec);
  if (ec || !fs::exists(status)) return "does not exist";
  if (fs::is_symlink(status)) return "is a link, not a regular file";
  if (!fs::is_regular_file(status)) return "is not a regular file";
  return {};
}

std::optional<PublishedGame> PublishGame(const GameRequest& request, std::string* error) {
  // Checked before the long hashing work, so a bad key is reported at once and leaves the folder
  // as it was.
  if (!request.privateKey.empty() && PublicKeyOf(request.privateKey).empty()) {
    *error = "the key is not a private key";
    return std::nullopt;
  }
  std::vector<std::string> names = request.names;
  std::string refused;
  auto refuse = [&](const std::string& name, const std::string& why) {
    refused += (refused.empty() ? "" : "; ") + ("\"" + name + "\" " + why);
  };
  if (names.empty()) {
    std::error_code ec;
    // Subfolders and links are taken in too and refused further down, so their presence stops
    // publishing. On an error increment moves the iterator to the end; ec tells that apart from a
    // complete listing.
    for (fs::directory_iterator it(request.folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (!isOutputName(name, request.listName)) names.push_back(std::move(name));
    }
    if (ec) {
      *error = "cannot list " + request.folder;
      return std::nullopt;
    }
  } else {
    std::set<std::string> seen;
    for (const std::string& name : names) {
      if (isOutputName(name, request.listName)) refuse(name, "is a name that publishing writes");
      if (!seen.insert(name).second) refuse(name, "is named twice");
    }
  }
  for (const std::string& name : names) {
    if (std::string why = RefusalOf(request.folder, name); !why.empty()) refuse(name, why);
  }
  if (!refused.empty()) {
    *error = "refused: " + refused;
    return std::nullopt;
  }
  if (names.empty()) {
    *error = request.folder + " holds no file to publish";
    return std::nullopt;
  }

  std::string baseUrl = request.baseUrl;
  while (!baseUrl.empty() && baseUrl.back() == '/') baseUrl.pop_back();
  PublishedGame game;
  std::string list;
  std::string sums;
  for (const std::string& name : DownloadOrder(std::move(names))) {
    PublishedFile file;
    file.name = name;
    file.url = baseUrl + "/" + name;
    const std::string path = sys::joinPath(request.folder, name);
    std::error_code ec;
    // The error code is not read here: if the size cannot be had, DigestFile asks again and
    // reports the failure.
    file.pieceLength = PieceLengthFor(fs::file_size(path, ec));
    const std::optional<FileDigest> digest = DigestFile(path, file.pieceLength, error);
    if (!digest) return std::nullopt;
    file.size = digest->size;
    file.sha256 = digest->sha256;
    const BencodeValue info = InfoDictionary(name, file.pieceLength, *digest);
    file.infoHash = InfoHashOf(info);
    file.metainfoPath = path + std::string(kMetainfoExtension);
    if (!writeFile(file.metainfoPath, Bencode(Metainfo(info, file.url, request.trackers)))) {
      *error = "cannot write " + file.metainfoPath;
      return std::nullopt;
    }
    list += file.url + "\n";
    sums += file.sha256 + "  " + name + "\n";
    game.files.push_back(std::move(file));
  }
  game.listPath = sys::joinPath(request.folder, request.listName);
  game.sumsPath = sys::joinPath(request.folder, kChecksumsName);
  std::string signature;
  if (!request.privateKey.empty()) {
    // Signs the exact bytes written as SHA256SUMS below, and does so before the list and sums are
    // replaced, so a failed signing leaves these two as they were.
    signature = Sign(std::span(reinterpret_cast<const uint8_t*>(sums.data()), sums.size()), request.privateKey);
    if (signature.empty()) {
      *error = "the key is not a private key";
      return std::nullopt;
    }
    game.signaturePath = sys::joinPath(request.folder, kChecksumsSignatureName);
  } else {
    // A signature of an earlier SHA256SUMS would no longer match it.
    sys::deleteFile(sys::joinPath(request.folder, kChecksumsSignatureName));
  }
  // The signature is written after the checksums it covers, and || stops at the first failure. Its
  // final newline is not part of the base64 text.
  if (!writeFile(game.listPath, list) || !writeFile(game.sumsPath, sums) ||
      (!signature.empty() && !writeFile(game.signaturePath, signature + "\n"))) {
    *error = "cannot write into " + request.folder;
    return std::nullopt;
  }
  return game;
}

}  // namespace publisher
