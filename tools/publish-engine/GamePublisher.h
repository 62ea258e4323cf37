// Turns a folder of game files into what the game's download server serves
// beside them, for a base URL:
//
//     <folder>/filelist.txt         the download list: one URL a line, base URL
//                                   + "/" + file name, in name order with the
//                                   installer (".exe") files last
//     <folder>/<file>.torrent       BitTorrent v1 metainfo of each file: one
//                                   file, its URL as web seed ("url-list"), the
//                                   trackers when given, no creation date
//     <folder>/SHA256SUMS           the files' SHA-256, in the list's order, in
//                                   the form sha256sum checks
//     <folder>/SHA256SUMS.sig       with a private key: the base64 Ed25519
//                                   signature of SHA256SUMS, one line, which
//                                   the downloader checks against the
//                                   publisher's public key before it trusts
//                                   any file
//
// The same files give the same output, byte for byte. Files are read once, in
// blocks of one piece, so memory stays bounded whatever their size. Names that
// would leave the folder, that are not regular files (folders, links, devices)
// or that cannot stand in a URL as they are, are refused: nothing is written
// then, and the error names each refused name and why.
//
// Any thread; no state.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace publisher {

// A bencoded value: an integer, a byte string (any bytes, NULs included), a
// list, or a dictionary. Dictionaries keep their keys in raw byte order, which
// is the order bencoding writes them in.
struct BencodeValue {
  using List = std::vector<BencodeValue>;
  using Dictionary = std::map<std::string, BencodeValue>;
  std::variant<int64_t, std::string, List, Dictionary> value;

  BencodeValue(int64_t integer) : value(integer) {}
  BencodeValue(std::string bytes) : value(std::move(bytes)) {}
  BencodeValue(const char* text) : value(std::string(text)) {}
  BencodeValue(List list) : value(std::move(list)) {}
  BencodeValue(Dictionary dictionary) : value(std::move(dictionary)) {}
};

// The bencoding of a value.
std::string Bencode(const BencodeValue& value);

// The piece length for a file of this size: a power of two from 256 KiB to
// 4 MiB, about a thousand pieces a file in between.
uint32_t PieceLengthFor(uint64_t size);

// What one pass over a file gives.
struct FileDigest {
  uint64_t size = 0;
  std::string pieces;  // the SHA-1 of each piece, 20 bytes each, in order
  std::string sha256;  // lower-case hex of the whole file
};
// Reads the file in pieces of pieceLength bytes; nothing (with *error set) when
// it cannot be read or changes size while it is read.
std::optional<FileDigest> DigestFile(const std::string& path, uint32_t pieceLength, std::string* error);

// The metainfo's info dictionary for one file.
BencodeValue InfoDictionary(const std::string& name, uint32_t pieceLength, const FileDigest& digest);
// The whole metainfo: the info dictionary, the URL as web seed, and the
// trackers ("announce" the first, "announce-list" one tier each) when given.
BencodeValue Metainfo(const BencodeValue& info, const std::string& url, const std::vector<std::string>& trackers);
// Lower-case hex of the SHA-1 of the bencoded info dictionary.
std::string InfoHashOf(const BencodeValue& info);

// The names in download-list order: byte order, with ".exe" names (any case)
// last, so the installer is the list's last file.
std::vector<std::string> DownloadOrder(std::vector<std::string> names);

// Why a name cannot be published from the folder, or empty when it can.
std::string RefusalOf(const std::string& folder, const std::string& name);

struct GameRequest {
  std::string folder;
  std::string baseUrl;              // where the folder is served (a final "/" is dropped)
  std::vector<std::string> names;   // the files to publish; empty: every entry of the folder
  std::vector<std::string> trackers;
  std::string listName = "filelist.txt";
  std::string privateKey;           // base64 seed; empty: SHA256SUMS is not signed
};

struct PublishedFile {
  std::string name;
  std::string url;
  uint64_t size = 0;
  uint32_t pieceLength = 0;
  std::string infoHash;  // hex
  std::string sha256;    // hex
  std::string metainfoPath;
};

struct PublishedGame {
  std::vector<PublishedFile> files;  // in download-list order
  std::string listPath;
  std::string sumsPath;
  std::string signaturePath;  // empty without a key
};

// Publishes the game. When the names are not given, every entry of the folder
// is published except what publishing writes there (the list, SHA256SUMS, its
// signature and ".torrent" files). Nothing (with *error set) when a name is
// refused, there is no file, a file cannot be read or written, or the key is
// not a private key.
std::optional<PublishedGame> PublishGame(const GameRequest& request, std::string* error);

// The checksum file's name in the folder.
inline constexpr const char* kChecksumsName = "SHA256SUMS";
// The checksum file's signature beside it.
inline constexpr const char* kChecksumsSignatureName = "SHA256SUMS.sig";
// The extension of a metainfo file.
inline constexpr std::string_view kMetainfoExtension = ".torrent";

}  // namespace publisher
