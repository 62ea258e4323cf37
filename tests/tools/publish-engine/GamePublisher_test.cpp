/*
 * Publishes small folders and checks what lands on disk: metainfo files, the file list, the
 * checksums and their signature. Most of the checks on metainfo go through Reader, a bencode
 * parser that shares no code with the publisher, so that an encoding mistake cannot cancel itself
 * out. Reader turns the file into a Decoded tree, and digest, hex and piecesOf compute the
 * expected hashes from the original bytes. The tests each create their own temporary folders, so
 * they depend on no order. The refusal tests also check that no output appears.
 */
#include "tools/publish-engine/GamePublisher.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <climits>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "downloadlib/update/UpdateSignature.h"
#include "tests/support/PatternBytes.h"
#include "tools/publish-engine/EnginePublisher.h"
#include "tests/support/TempDir.h"

namespace {

using publisher::BencodeValue;
using testsupport::readAll;
using testsupport::TempDir;
using testsupport::writeAll;
namespace fs = std::filesystem;

// 262144 bytes, the smallest piece length. The files in these tests are far below 256 MiB, so this
// is the length they get, and piecesOf must cut at the same size.
constexpr size_t kPiece = 256 << 10;
// Has no slash at the end, so expected URLs add "/" themselves.
const std::string kBase = "https://127.0.0.1:18443/orbeth";

// A strict reader of bencoded data, written apart from the encoder: canonical
// integers only, dictionary keys in strictly rising byte order, nothing left
// over. Every value keeps the bytes it was read from.
struct Decoded {
  char kind = 0;  // 'i', 's', 'l' or 'd'
  int64_t integer = 0;
  std::string bytes;
  std::vector<Decoded> list;
  std::map<std::string, Decoded> dict;
  // The exact source bytes with the start and end markers. Hashing this for the info dictionary
  // gives the info-hash without encoding anything again.
  std::string raw;
};

// Holds a view of the input, which must outlive the Reader. The Decoded values copy their bytes
// and may outlive both. The position only moves forward, so one Reader serves one call of whole().
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}

  std::optional<Decoded> whole() {
    std::optional<Decoded> v = value();
    // Refuses trailing bytes: "i1ei2e" stops at position 3 of 6 and gives nullopt.
    if (!v || pos_ != in_.size()) return std::nullopt;
    return v;
  }

 private:
  // Reads the value that starts at pos_ and leaves pos_ just past it. Lists and dictionaries call
  // this again for their contents. After a nullopt the position means nothing, and the callers
  // give up at once.
  std::optional<Decoded> value() {
    if (pos_ >= in_.size()) return std::nullopt;
    const size_t start = pos_;
    Decoded v;
    v.kind = in_[pos_];
    if (v.kind == 'i') {
      // For "i-42e" the "e" is at 4, so digits is "-42" and magnitude "42".
      const size_t end = in_.find('e', pos_);
      if (end == std::string_view::npos) return std::nullopt;
      const std::string digits(in_.substr(pos_ + 1, end - pos_ - 1));
      const bool negative = !digits.empty() && digits[0] == '-';
      const std::string magnitude = negative ? digits.substr(1) : digits;
      // The empty check comes first because magnitude[0] is read below. It refuses "ie" and "i-e";
      // the zero rule refuses "i03e" and "i-0e" but lets "i0e" through.
      if (magnitude.empty() || magnitude.find_first_not_of("0123456789") != std::string::npos ||
          (magnitude[0] == '0' && (magnitude.size() > 1 || negative))) {
        return std::nullopt;
      }
      // Converts digits with the sign, since the magnitude of the smallest integer,
      // 9223372036854775808, does not fit a signed 64-bit value by itself.
      v.integer = std::stoll(digits);
      pos_ = end + 1;
    } else if (v.kind >= '0' && v.kind <= '9') {
      // A string has no type letter and starts with its length, so the digit found in kind is
      // replaced by 's', which the key check and callers can compare with.
      v.kind = 's';
      const size_t colon = in_.find(':', pos_);
      if (colon == std::string_view::npos) return std::nullopt;
      const std::string digits(in_.substr(pos_, colon - pos_));
      // digits holds at least the digit that led here, so digits[0] exists. "0:" is the valid
      // empty string, while "04:spam" is refused.
      if (digits.find_first_not_of("0123456789") != std::string::npos || (digits[0] == '0' && digits.size() > 1)) {
        return std::nullopt;
      }
      const size_t length = std::stoull(digits);
      if (colon + 1 + length > in_.size()) return std::nullopt;
      v.bytes = std::string(in_.substr(colon + 1, length));
      // For "4:spam" the colon is at 1 and the length is 4, so pos_ becomes 6, the byte after the
      // string.
      pos_ = colon + 1 + length;
    } else if (v.kind == 'l' || v.kind == 'd') {
      ++pos_;
      // Optional rather than an empty string, because "" is a valid first key and would fail a
      // strict comparison with an empty starting value.
      std::optional<std::string> lastKey;
      while (pos_ < in_.size() && in_[pos_] != 'e') {
        if (v.kind == 'l') {
          std::optional<Decoded> item = value();
          if (!item) return std::nullopt;
          v.list.push_back(std::move(*item));
          continue;
        }
        std::optional<Decoded> key = value();
        // The strict comparison refuses a repeated key as well as a falling one. std::string
        // compares chars as unsigned bytes, so "\xff" comes after "a", as bencoding requires.
        if (!key || key->kind != 's' || (lastKey && !(*lastKey < key->bytes))) return std::nullopt;
        lastKey = key->bytes;
        std::optional<Decoded> item = value();
        if (!item) return std::nullopt;
        v.dict.emplace(key->bytes, std::move(*item));
      }
      // The loop ends at an "e" or at the end of the input. The second case is a container that
      // was never closed.
      if (pos_ >= in_.size()) return std::nullopt;
      ++pos_;
    } else {
      return std::nullopt;
    }
    // Taken after pos_ has passed the closing "e", so that the marker is part of raw.
    v.raw = std::string(in_.substr(start, pos_ - start));
    return v;
  }

  std::string_view in_;
  size_t pos_ = 0;
};

// The map yields keys in sorted order. That is also their order in the input, because Reader
// refuses a dictionary whose keys do not rise.
std::vector<std::string> keysOf(const Decoded& dict) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : dict.dict) keys.push_back(key);
  return keys;
}

// Returns the raw hash, 20 bytes for SHA-1 and 32 for SHA-256, not hex text. The string is built
// with an explicit length because a hash may contain zero bytes.
std::string digest(const EVP_MD* md, std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &length, md, nullptr);
  return std::string(reinterpret_cast<const char*>(out), length);
}

std::string hex(std::string_view bytes) {
  std::string out;
  char two[3];
  // The unsigned type matters: where char is signed, byte 80 would widen to ffffff80 and be cut to
  // "ff" by the three-byte buffer.
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

// The SHA-1 of each kPiece-sized piece of bytes, concatenated.
std::string piecesOf(std::string_view bytes) {
  std::string out;
  // substr shortens the last piece to what is left, so kPiece + 1 bytes give two hashes, the
  // second over one byte. Empty input gives an empty string.
  for (size_t at = 0; at < bytes.size(); at += kPiece) out += digest(EVP_sha1(), bytes.substr(at, kPiece));
  return out;
}

// Builds a request without a key and with the default list name. With names left empty, the
// publisher takes the files it finds in the folder.
publisher::GameRequest gameIn(const std::string& folder, std::string baseUrl = kBase,
                              std::vector<std::string> names = {}, std::vector<std::string> trackers = {}) {
  publisher::GameRequest request;
  request.folder = folder;
  request.baseUrl = std::move(baseUrl);
  request.names = std::move(names);
  request.trackers = std::move(trackers);
  return request;
}

// A file that cannot be decoded records a failure and yields an empty Decoded, on which a later
// dict.at() throws and ends the test. The temporary string from readAll lives until whole() has
// returned, which is long enough for Reader's view.
Decoded readMetainfo(const std::string& path) {
  std::optional<Decoded> metainfo = Reader(readAll(path)).whole();
  EXPECT_TRUE(metainfo) << path << " is not canonical bencoding";
  return metainfo.value_or(Decoded{});
}

struct BencodeCase {
  const char* what;
  BencodeValue value;
  // A std::string, because some expected encodings contain NULs and a C string would end at the
  // first.
  std::string encoded;
};

TEST(Bencode, EncodesEachKindAsBencodingRequires) {
  using D = BencodeValue::Dictionary;
  using L = BencodeValue::List;
  // Literals with a NUL need their length spelled out: "4:a\0\0b" is 6 bytes, but without the 6
  // the string would stop after "4:a".
  const BencodeCase cases[] = {
      {"zero", int64_t{0}, "i0e"},
      {"a negative integer", int64_t{-42}, "i-42e"},
      {"the largest integer", int64_t{LLONG_MAX}, "i9223372036854775807e"},
      {"the smallest integer", int64_t{LLONG_MIN}, "i-9223372036854775808e"},
      {"an empty string", "", "0:"},
      {"a string", "spam", "4:spam"},
      {"a string with NULs keeps every byte", std::string("a\0\0b", 4), std::string("4:a\0\0b", 6)},
      {"a string of digits stays a string", "12", "2:12"},
      {"an empty list", L{}, "le"},
      {"an empty dictionary", D{}, "de"},
      {"a nested list", L{int64_t{1}, L{"x", L{}}, D{}}, "li1el1:xleedee"},
      {"dictionary keys in byte order", D{{"b", int64_t{1}}, {"a", int64_t{2}}}, "d1:ai2e1:bi1ee"},
      {"keys sorted as raw bytes, upper case and high bytes included",
       D{{"\xff", int64_t{4}}, {"a", int64_t{3}}, {"Z", int64_t{2}}, {"", int64_t{1}}},
       "d0:i1e1:Zi2e1:ai3e1:\xffi4ee"},
      {"a key with a NUL sorts before its longer neighbours", D{{std::string("a\0", 2), int64_t{2}}, {"a", int64_t{1}}},
       std::string("d1:ai1e2:a\0i2ee", 15)},
      {"dictionaries in lists in dictionaries", D{{"info", L{D{{"k", "v"}}}}}, "d4:infold1:k1:veee"},
  };
  for (const BencodeCase& c : cases) {
    const std::string encoded = publisher::Bencode(c.value);
    EXPECT_EQ(encoded, c.encoded) << c.what;
    // Also proves the strict reader against known encodings, since the tests below rely on it.
    EXPECT_TRUE(Reader(encoded).whole()) << c.what;
  }
}

TEST(PieceLength, IsAPowerOfTwoFrom256KiBTo4MiBByFileSize) {
  // The length doubles once a file would need more than 1024 pieces: 256 MiB in 256 KiB pieces is
  // exactly 1024, and one byte more moves to 512 KiB. At 4 MiB it stops growing, so 64 GiB has
  // 16384 pieces.
  const struct {
    uint64_t size;
    uint32_t piece;
  } cases[] = {
      {0, 256 << 10},           {1, 256 << 10},           {256ull << 20, 256 << 10}, {(256ull << 20) + 1, 512 << 10},
      {1ull << 30, 1 << 20},    {4ull << 30, 4 << 20},    {64ull << 30, 4 << 20},
  };
  for (const auto& c : cases) EXPECT_EQ(publisher::PieceLengthFor(c.size), c.piece) << c.size;
}

TEST(GamePublisher, MetainfoDescribesEachFilePieceByPiece) {
  TempDir dir;
  // The sizes 0, 1, kPiece and kPiece + 1 give 0, 1, 1 and 2 pieces, which covers both sides of a
  // piece boundary.
  const std::map<std::string, std::string> files = {
      {"empty.bin", ""},
      {"one.bin", "a"},
      {"piece.bin", testsupport::patternBytes(kPiece, 1)},
      {"piece-and-one.bin", testsupport::patternBytes(kPiece + 1, 2)},
  };
  for (const auto& [name, bytes] : files) writeAll(dir.file(name), bytes);

  std::string error;
  const std::optional<publisher::PublishedGame> game = publisher::PublishGame(gameIn(dir.str()), &error);
  ASSERT_TRUE(game) << error;
  ASSERT_EQ(game->files.size(), files.size());

  for (const publisher::PublishedFile& file : game->files) {
    SCOPED_TRACE(file.name);
    // at() throws for a name that was not written above, so an unexpected published file fails the
    // test.
    const std::string& bytes = files.at(file.name);
    EXPECT_EQ(file.metainfoPath, dir.file(file.name + ".torrent"));
    const Decoded metainfo = readMetainfo(file.metainfoPath);
    // Without trackers neither "announce" nor "announce-list" may appear.
    EXPECT_EQ(keysOf(metainfo), (std::vector<std::string>{"info", "url-list"}));
    const Decoded& seeds = metainfo.dict.at("url-list");
    ASSERT_EQ(seeds.list.size(), 1u);
    EXPECT_EQ(seeds.list[0].bytes, kBase + "/" + file.name);

    const Decoded& info = metainfo.dict.at("info");
    EXPECT_EQ(keysOf(info), (std::vector<std::string>{"length", "name", "piece length", "pieces"}));
    EXPECT_EQ(info.dict.at("name").bytes, file.name);
    EXPECT_EQ(info.dict.at("length").integer, static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(info.dict.at("piece length").integer, static_cast<int64_t>(kPiece));
    EXPECT_EQ(info.dict.at("pieces").bytes, piecesOf(bytes));
    // Rounds the piece count up, at 20 bytes per SHA-1. For kPiece + 1 bytes that is 2 pieces and
    // 40 bytes; for the empty file it is 0.
    EXPECT_EQ(info.dict.at("pieces").bytes.size(), (bytes.size() + kPiece - 1) / kPiece * 20);
    // The info-hash is the SHA-1 of the info dictionary exactly as the file holds it.
    EXPECT_EQ(file.infoHash, hex(digest(EVP_sha1(), info.raw)));
    EXPECT_EQ(file.sha256, hex(digest(EVP_sha256(), bytes)));
  }

  // The info dictionary of a one-byte file, written out by hand.
  const std::string oneInfo = "d6:lengthi1e4:name7:one.bin12:piece lengthi262144e6:pieces20:" +
                              digest(EVP_sha1(), "a") + "e";
  const Decoded one = readMetainfo(dir.file("one.bin.torrent"));
  // Comparing raw bytes checks key order and number format against text that neither the encoder
  // nor Reader produced.
  EXPECT_EQ(one.dict.at("info").raw, oneInfo);
}

TEST(GamePublisher, OutputIsTheSameOnEveryRun) {
  TempDir dir;
  // Three full pieces and one of 5 bytes.
  writeAll(dir.file("data.pak"), testsupport::patternBytes(3 * kPiece + 5));
  writeAll(dir.file("Setup.exe"), "#!/bin/sh\n");
  const publisher::GameRequest request = gameIn(dir.str(), kBase, {}, {"http://127.0.0.1:6969/announce"});

  std::string error;
  const std::optional<publisher::PublishedGame> first = publisher::PublishGame(request, &error);
  ASSERT_TRUE(first) << error;
  std::map<std::string, std::string> written;
  // Read before the second run, which writes to the same paths. Keys are full paths, so a file
  // added or lost by that run shows up as a difference too.
  for (const auto& entry : fs::directory_iterator(dir.path())) written[entry.path().string()] = readAll(entry.path());

  // The second run finds the first run's output in the folder and publishes none of it.
  const std::optional<publisher::PublishedGame> second = publisher::PublishGame(request, &error);
  ASSERT_TRUE(second) << error;
  ASSERT_EQ(second->files.size(), 2u);
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ(second->files[i].infoHash, first->files[i].infoHash);
  std::map<std::string, std::string> rewritten;
  for (const auto& entry : fs::directory_iterator(dir.path())) rewritten[entry.path().string()] = readAll(entry.path());
  // Anything that varies between runs, such as a creation time in the metainfo, would break this
  // equality.
  EXPECT_EQ(rewritten, written);
  EXPECT_EQ(written.size(), 6u);  // two files, two metainfo files, the list and the checksums
}

TEST(GamePublisher, TrackersAreAnnouncedOneTierEach) {
  TempDir dir;
  writeAll(dir.file("data.pak"), "x");
  const std::vector<std::string> trackers = {"http://127.0.0.2:6969/announce", "http://127.0.0.3:6969/announce"};
  std::string error;
  ASSERT_TRUE(publisher::PublishGame(gameIn(dir.str(), kBase, {}, trackers), &error)) << error;

  const Decoded metainfo = readMetainfo(dir.file("data.pak.torrent"));
  EXPECT_EQ(keysOf(metainfo), (std::vector<std::string>{"announce", "announce-list", "info", "url-list"}));
  // The first tracker given is also the single "announce" value, so their order in the request
  // matters.
  EXPECT_EQ(metainfo.dict.at("announce").bytes, trackers[0]);
  // The value is a list of tiers, themselves lists of URLs. Two trackers give two tiers of one
  // URL, not one tier of two.
  const Decoded& tiers = metainfo.dict.at("announce-list");
  ASSERT_EQ(tiers.list.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_EQ(tiers.list[i].list.size(), 1u);
    EXPECT_EQ(tiers.list[i].list[0].bytes, trackers[i]);
  }
}

TEST(GamePublisher, ListAndChecksumsNameTheFilesInOrderWithTheInstallerLast) {
  TempDir dir;
  const std::map<std::string, std::string> files = {
      {"data2.pak", "two"}, {"data1.pak", "one"}, {"OrbethSetup.exe", "#!/bin/sh\n"},
      {"readme.txt", "read me"}, {"patch.EXE", "patch"},
  };
  for (const auto& [name, bytes] : files) writeAll(dir.file(name), bytes);

  std::string error;
  // The base URL ends in a slash here, yet the expected URLs have a single slash before the name.
  const std::optional<publisher::PublishedGame> game = publisher::PublishGame(gameIn(dir.str(), kBase + "/"), &error);
  ASSERT_TRUE(game) << error;

  // Plain byte order would put "OrbethSetup.exe" first, since "O" sorts before "d". Files ending
  // in .exe go last instead, and "patch.EXE" shows that the case of the ending does not matter.
  const std::vector<std::string> order = {"data1.pak", "data2.pak", "readme.txt", "OrbethSetup.exe", "patch.EXE"};
  std::string list;
  std::string sums;
  for (const std::string& name : order) {
    list += kBase + "/" + name + "\n";
    // The hash, two spaces and the name form the line that sha256sum reads and writes.
    sums += hex(digest(EVP_sha256(), files.at(name))) + "  " + name + "\n";
  }
  EXPECT_EQ(game->listPath, dir.file("filelist.txt"));
  EXPECT_EQ(readAll(game->listPath), list);
  EXPECT_EQ(game->sumsPath, dir.file("SHA256SUMS"));
  EXPECT_EQ(readAll(game->sumsPath), sums);
}

TEST(GamePublisher, AKeySignsTheChecksumsAndANonKeyPublishesNothing) {
  TempDir dir;
  writeAll(dir.file("data.pak"), "data");
  writeAll(dir.file("Setup.exe"), "setup");
  const std::optional<publisher::KeyPair> keys = publisher::GenerateKeyPair();
  ASSERT_TRUE(keys);
  std::string error;
  publisher::GameRequest request = gameIn(dir.str(), kBase);
  request.privateKey = keys->privateKey;
  const std::optional<publisher::PublishedGame> game = publisher::PublishGame(request, &error);
  ASSERT_TRUE(game) << error;
  EXPECT_EQ(game->signaturePath, dir.file("SHA256SUMS.sig"));
  const std::string sums = readAll(game->sumsPath);
  const std::string signature = readAll(game->signaturePath);
  // The span only points into the string. Passing the temporary sums + " " below works because it
  // lives until the whole check has finished.
  const auto bytes = [](const std::string& text) {
    return std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  };
  EXPECT_TRUE(UpdateSignatureValid(bytes(sums), signature, keys->publicKey));
  // The signature covers the exact bytes, so one added space must make it fail.
  EXPECT_FALSE(UpdateSignatureValid(bytes(sums + " "), signature, keys->publicKey));

  // Published again without a key: the old signature goes with the old sums.
  ASSERT_TRUE(publisher::PublishGame(gameIn(dir.str(), kBase), &error)) << error;
  EXPECT_FALSE(fs::exists(dir.file("SHA256SUMS.sig")));

  request.privateKey = "bm90IGEga2V5";
  // Removes the sums of the earlier run; otherwise their presence at the end would say nothing
  // about the refused run.
  fs::remove(dir.file("SHA256SUMS"));
  EXPECT_FALSE(publisher::PublishGame(request, &error));
  EXPECT_EQ(error, "the key is not a private key");
  EXPECT_FALSE(fs::exists(dir.file("SHA256SUMS")));
}

TEST(GamePublisher, NamedFilesArePublishedUnderTheGivenListName) {
  TempDir dir;
  writeAll(dir.file("b.pak"), "b");
  writeAll(dir.file("a.pak"), "a");
  writeAll(dir.file("notes.txt"), "not published");
  std::string error;
  // The names are given as b, a and the list is expected as a, b, so the request's order does not
  // carry over.
  publisher::GameRequest request = gameIn(dir.str(), kBase, {"b.pak", "a.pak"});
  request.listName = "files.txt";
  const std::optional<publisher::PublishedGame> game = publisher::PublishGame(request, &error);
  ASSERT_TRUE(game) << error;
  EXPECT_EQ(readAll(dir.file("files.txt")), kBase + "/a.pak\n" + kBase + "/b.pak\n");
  EXPECT_FALSE(fs::exists(dir.file("notes.txt.torrent")));
}

TEST(GamePublisher, RefusesNamesOutsideTheFolderAndWhatIsNotARegularFile) {
  TempDir outside;
  writeAll(outside.file("secret.bin"), "secret");
  // The reason follows the quoted name directly in the message, so the check below looks for text
  // such as "sub" in quotes and then "is not a regular file".
  const struct {
    const char* name;
    const char* why;
  } cases[] = {
      {"../secret.bin", "is not a name inside the folder"},
      {"sub/inner.bin", "is not a name inside the folder"},
      {"sub\\inner.bin", "is not a name inside the folder"},
      {"..", "is not a name inside the folder"},
      {"", "is empty"},
      {"sub", "is not a regular file"},
      {"link.bin", "is a link, not a regular file"},
      {"fifo", "is not a regular file"},
      {"missing.bin", "does not exist"},
      {"a|b.bin", "cannot stand in a URL as it is"},
      {"a b.bin", "cannot stand in a URL as it is"},
      {"SHA256SUMS", "is a name that publishing writes"},
      {"game.pak", "is named twice"},
  };
  // A new folder per case keeps the output or entries of one case from affecting the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeAll(dir.file("game.pak"), "game");
    fs::create_directory(dir.path() / "sub");
    writeAll(dir.file("sub/inner.bin"), "inner");
    fs::create_symlink(outside.file("secret.bin"), dir.path() / "link.bin");
    // Opening a FIFO for reading blocks until a writer comes, so a publisher that opened it before
    // checking its type would hang here.
    ASSERT_TRUE(testsupport::makeFifo(dir.file("fifo")));

    std::string error;
    // The valid game.pak comes first, so a publisher that wrote output name by name would leave
    // its metainfo behind. In the last case it is also the duplicate.
    EXPECT_FALSE(publisher::PublishGame(gameIn(dir.str(), kBase, {"game.pak", c.name}), &error));
    EXPECT_NE(error.find(std::string("\"") + c.name + "\" " + c.why), std::string::npos) << error;
    // Nothing is written when a name is refused.
    EXPECT_FALSE(fs::exists(dir.file("filelist.txt")));
    EXPECT_FALSE(fs::exists(dir.file("SHA256SUMS")));
    EXPECT_FALSE(fs::exists(dir.file("game.pak.torrent")));
  }
}

TEST(GamePublisher, AFolderWithALinkOrASubfolderIsRefusedNamingEach) {
  TempDir outside;
  writeAll(outside.file("secret.bin"), "secret");
  TempDir dir;
  writeAll(dir.file("game.pak"), "game");
  fs::create_directory(dir.path() / "extras");
  fs::create_symlink(outside.file("secret.bin"), dir.path() / "link.bin");

  std::string error;
  // No names are given, so the folder's own entries are examined. Both bad entries must appear in
  // one message, which means the check cannot stop at the first.
  EXPECT_FALSE(publisher::PublishGame(gameIn(dir.str()), &error));
  EXPECT_NE(error.find("\"extras\" is not a regular file"), std::string::npos) << error;
  EXPECT_NE(error.find("\"link.bin\" is a link, not a regular file"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(dir.file("filelist.txt")));

  TempDir empty;
  EXPECT_FALSE(publisher::PublishGame(gameIn(empty.str()), &error));
  EXPECT_NE(error.find("holds no file to publish"), std::string::npos) << error;
}

}  // namespace
