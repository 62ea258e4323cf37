/*
 * Packs an engine executable and further files into an archive held in memory, then writes that
 * archive, its chunk-hash list and an XML manifest into one folder. Publish drives the work: it
 * settles the version and checks the key, reads the sources, builds the archive, and takes
 * signature and hash list from the same bytes that go to disk. Keys travel as base64 text and
 * become OpenSSL keys just for the length of one call.
 */
#include "tools/publish-engine/EnginePublisher.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "downloadlib/update/ChunkHash.h"
#include "downloadlib/update/UpdateSignature.h"
#include "sys/ExecutableVersion.h"
#include "sys/Paths.h"

namespace publisher {
namespace {

namespace fs = std::filesystem;

// Archive entries get one fixed time, so that one build gives the same archive.
constexpr int64_t kEntryTime = 1767225600;  // 2026-01-01

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

std::span<const uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Null when the text does not decode or has the wrong length. An Ed25519 seed and public key are
// both 32 bytes, so the public key constant measures the seed too.
PKey privateKeyFrom(std::string_view privateKey) {
  std::optional<std::vector<uint8_t>> seed = Base64Decode(privateKey);
  PKey key(nullptr, &EVP_PKEY_free);
  if (seed && seed->size() == kUpdatePublicKeySize) {
    key.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed->data(), seed->size()));
  }
  // The seed is wiped even when its length was wrong. A plain memset just before the memory is
  // freed may be optimized away.
  if (seed) OPENSSL_cleanse(seed->data(), seed->size());
  return key;
}

std::string publicKeyOf(EVP_PKEY* key) {
  uint8_t raw[kUpdatePublicKeySize];
  size_t length = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(key, raw, &length) != 1 || length != sizeof raw) return {};
  return Base64Encode(raw);
}

bool readFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Stream errors stick, so a failed open or write still shows in the one test at the end. The flush
// comes first because a full disk may show only then.
bool writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

// Works in a single pass, so the ampersand of an inserted entity is not escaped again: a=1&b=2
// becomes a=1&amp;b=2.
std::string xmlAttribute(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// libarchive hands its output to this callback; target is the string given to archive_write_open2.
// The return value is the number of bytes taken.
la_ssize_t appendToString(struct archive*, void* target, const void* buffer, size_t length) {
  static_cast<std::string*>(target)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

int setFormat(struct archive* a, ArchiveFormat format) {
  return format == ArchiveFormat::Zip ? archive_write_set_format_zip(a) : archive_write_set_format_7zip(a);
}

}  // namespace

const char* ExtensionOf(ArchiveFormat format) { return format == ArchiveFormat::Zip ? "zip" : "7z"; }

bool CanWrite(ArchiveFormat format) {
  return MakeArchive(format, {ArchiveEntry{"probe", "probe", 0644}}).has_value();
}

std::optional<std::string> MakeArchive(ArchiveFormat format, const std::vector<ArchiveEntry>& entries) {
  std::unique_ptr<struct archive, decltype(&archive_write_free)> a(archive_write_new(), &archive_write_free);
  std::string out;
  // A last block size of 1 turns off padding, so the output is not filled up to a whole block.
  if (!a || setFormat(a.get(), format) != ARCHIVE_OK || archive_write_set_bytes_in_last_block(a.get(), 1) != ARCHIVE_OK ||
      archive_write_open2(a.get(), &out, nullptr, &appendToString, nullptr, nullptr) != ARCHIVE_OK) {
    return std::nullopt;
  }
  for (const ArchiveEntry& e : entries) {
    std::unique_ptr<struct archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), &archive_entry_free);
    archive_entry_set_pathname_utf8(entry.get(), e.name.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), e.mode & 0777);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.bytes.size()));
    archive_entry_set_mtime(entry.get(), kEntryTime, 0);
    if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK) return std::nullopt;
    if (!e.bytes.empty() &&
        archive_write_data(a.get(), e.bytes.data(), e.bytes.size()) != static_cast<la_ssize_t>(e.bytes.size())) {
      return std::nullopt;
    }
  }
  // Closing writes the archive's final part, such as the zip central directory, through
  // appendToString. The string is complete only after this has succeeded.
  if (archive_write_close(a.get()) != ARCHIVE_OK) return std::nullopt;
  return out;
}

std::optional<KeyPair> GenerateKeyPair() {
  PKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
  if (!key) return std::nullopt;
  uint8_t seed[kUpdatePublicKeySize];
  size_t length = sizeof seed;
  if (EVP_PKEY_get_raw_private_key(key.get(), seed, &length) != 1 || length != sizeof seed) return std::nullopt;
  KeyPair pair{publicKeyOf(key.get()), Base64Encode(seed)};
  OPENSSL_cleanse(seed, sizeof seed);
  if (pair.publicKey.empty()) return std::nullopt;
  return pair;
}

// Doubles as the validity test for a key: Publish and PublishGame reject one for which this gives
// an empty string.
std::string PublicKeyOf(std::string_view privateKey) {
  PKey key = privateKeyFrom(privateKey);
  return key ? publicKeyOf(key.get()) : std::string();
}

std::string Sign(std::span<const uint8_t> data, std::string_view privateKey) {
  PKey key = privateKeyFrom(privateKey);
  MdContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  uint8_t signature[kUpdateSignatureSize];
  size_t length = sizeof signature;
  // Ed25519 hashes the message itself, so no digest is named, and the data is signed in one call,
  // which needs all of it in memory. The && chain keeps a null key or context from reaching
  // OpenSSL.
  const bool signedOk = key && context &&
                        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                        EVP_DigestSign(context.get(), signature, &length, data.data(), data.size()) == 1;
  // A failed attempt leaves entries in this thread's OpenSSL error queue, where later code could
  // take them for its own.
  ERR_clear_error();
  return signedOk ? Base64Encode(std::span<const uint8_t>(signature, length)) : std::string();
}

bool WritePrivateKeyFile(const std::string& path, const KeyPair& keys, std::string* error) {
  std::error_code ec;
  if (fs::exists(path, ec)) {
    *error = path + " exists already";
    return false;
  }
  // The file is made private before the key goes in.
  { std::ofstream create(path, std::ios::binary); }
  // Must come between creating the file and writing the key. Reopening in writeFile truncates the
  // file but keeps these permissions.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
  if (ec || !writeFile(path, keys.privateKey + "\n")) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

// Strips trailing line ends and spaces, so the newline from WritePrivateKeyFile, or a CRLF from an
// editor, does not reach the base64 decoder.
std::string ReadPrivateKeyFile(const std::string& path) {
  std::string text;
  if (!readFile(path, &text)) return {};
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string ManifestXml(const Manifest& m) {
  // Built once and used for both entries, so they name the same archive, hash list and signature.
  // Only the entry under file carries ver.
  const std::string attributes = "url=\"" + xmlAttribute(m.archiveUrl) + "\" hash=\"" + xmlAttribute(m.hashUrl) +
                                 "\" sig=\"" + xmlAttribute(m.signature) + "\"";
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<qdxdownload>\n"
         "  <file>\n"
         "    <" + m.executableName + " ver=\"" + xmlAttribute(m.version) + "\" " + attributes + " />\n"
         "  </file>\n"
         "  <all>\n"
         "    <all " + attributes + " />\n"
         "  </all>\n"
         "</qdxdownload>\n";
}

std::optional<Published> Publish(const Request& request, std::string* error) {
  Published out;
  out.version = request.version.empty() ? sys::executableFileVersion(request.engine) : request.version;
  if (out.version.empty()) {
    *error = request.engine + " carries no version";
    return std::nullopt;
  }
  out.publicKey = PublicKeyOf(request.privateKey);
  if (out.publicKey.empty()) {
    *error = "the key is not an Ed25519 private key";
    return std::nullopt;
  }

  std::vector<ArchiveEntry> entries;
  // The engine is packed under executableName, whatever its name on disk; further files go by
  // their own file names.
  std::vector<std::pair<std::string, std::string>> sources = {{request.engine, request.executableName}};
  for (const std::string& extra : request.extraFiles) sources.emplace_back(extra, sys::fileNameOf(extra));
  for (const auto& [path, name] : sources) {
    ArchiveEntry entry;
    entry.name = name;
    std::error_code ec;
    const fs::perms perms = fs::status(path, ec).permissions();
    if (ec || !readFile(path, &entry.bytes)) {
      *error = "cannot read " + path;
      return std::nullopt;
    }
    entry.mode = static_cast<uint32_t>(perms) & 0777;
    entries.push_back(std::move(entry));
  }
  const std::optional<std::string> archive = MakeArchive(request.format, entries);
  if (!archive) {
    *error = std::string("cannot write a ") + ExtensionOf(request.format) + " archive";
    return std::nullopt;
  }

  std::string stem = request.executableName;
  // Cuts the last extension: QDXDownloadV32.exe with version 1.2 gives QDXDownloadV32-1.2.zip. A
  // dot in first place does not count, so .engine stays whole.
  if (const size_t dot = stem.rfind('.'); dot != std::string::npos && dot > 0) stem.resize(dot);
  const std::string archiveName = stem + "-" + out.version + "." + ExtensionOf(request.format);
  const std::string hashName = archiveName + ".md4";
  out.archivePath = sys::joinPath(request.outputFolder, archiveName);
  out.hashPath = sys::joinPath(request.outputFolder, hashName);
  out.manifestPath = sys::joinPath(request.outputFolder, kManifestName);
  out.archiveUrl = request.baseUrl + "/" + archiveName;
  out.hashUrl = request.baseUrl + "/" + hashName;
  out.signature = Sign(bytesOf(*archive), request.privateKey);

  const std::vector<uint8_t> hashList = ComputeChunkHash(bytesOf(*archive));
  // The five values are all strings matched by position, so their order must follow the fields of
  // Manifest; a swap would still compile.
  const Manifest manifest{request.executableName, out.version, out.archiveUrl, out.hashUrl, out.signature};
  std::error_code ec;
  // The error code is left unread: without the folder the writes below fail and report it.
  fs::create_directories(request.outputFolder, ec);
  // The manifest goes last, and || stops at the first failure, so it is not written unless the two
  // files it names were.
  if (!writeFile(out.archivePath, *archive) ||
      !writeFile(out.hashPath, std::string_view(reinterpret_cast<const char*>(hashList.data()), hashList.size())) ||
      !writeFile(out.manifestPath, ManifestXml(manifest))) {
    *error = "cannot write into " + request.outputFolder;
    return std::nullopt;
  }
  return out;
}

}  // namespace publisher
