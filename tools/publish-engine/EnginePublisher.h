// Turns an engine build into what the update server serves: the archive that
// carries the engine executable (zip, or 7z), its chunk-hash list, the Ed25519
// signature of the archive, and the update manifest that names them.
//
//     <out>/qdxdownload_updater.xml      the manifest
//     <out>/<name>-<version>.zip|.7z     the archive (entries relative to the
//                                        engine folder, modes kept)
//     <out>/<name>-<version>.zip.md4     its chunk-hash list
//
// The manifest lists the engine under file/<executable name> with ver, url,
// hash and sig, and the same archive again as the all-in-one archive all/all,
// so that the updater finds it whichever of its rules applies.
//
// Keys are raw Ed25519 keys in base64: the public key (32 bytes) is what the
// update-public-key setting takes; the private key file holds the 32-byte seed
// and is created readable by its owner only. Nothing here prints a private key.
//
// Any thread; no state.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace publisher {

enum class ArchiveFormat { Zip, SevenZip };

// The extension of the format, without the dot ("zip", "7z").
const char* ExtensionOf(ArchiveFormat format);
// Whether this machine's archive library can write the format.
bool CanWrite(ArchiveFormat format);

struct ArchiveEntry {
  std::string name;   // path relative to the engine folder, "/" as separator
  std::string bytes;
  uint32_t mode = 0644;  // permission bits
};

// The archive of the entries, or nothing when it cannot be written.
std::optional<std::string> MakeArchive(ArchiveFormat format, const std::vector<ArchiveEntry>& entries);

struct KeyPair {
  std::string publicKey;   // base64 of 32 bytes
  std::string privateKey;  // base64 of the 32-byte seed
};
std::optional<KeyPair> GenerateKeyPair();
// The public key that belongs to a private key; empty when it is not one.
std::string PublicKeyOf(std::string_view privateKey);
// The base64 signature of data, or empty when the key is not a private key.
std::string Sign(std::span<const uint8_t> data, std::string_view privateKey);

// Writes a new private key file, readable and writable by its owner only; false
// when the file exists already or cannot be written.
bool WritePrivateKeyFile(const std::string& path, const KeyPair& keys, std::string* error);
// The private key kept in a file; empty when it cannot be read.
std::string ReadPrivateKeyFile(const std::string& path);

struct Manifest {
  std::string executableName;  // the element under file
  std::string version;
  std::string archiveUrl;
  std::string hashUrl;
  std::string signature;
};
// The manifest document.
std::string ManifestXml(const Manifest& manifest);

struct Request {
  std::string engine;         // the engine executable to publish
  std::vector<std::string> extraFiles;  // further files beside it in the engine folder
  std::string executableName = "QDXDownloadV32.exe";
  std::string baseUrl;        // where the output folder is served, without final "/"
  std::string outputFolder;
  std::string privateKey;     // base64 seed
  ArchiveFormat format = ArchiveFormat::Zip;
  // Overrides the version read from the engine's version note (empty: read it).
  std::string version;
};

struct Published {
  std::string version;
  std::string archivePath;
  std::string archiveUrl;
  std::string hashPath;
  std::string hashUrl;
  std::string manifestPath;
  std::string signature;
  std::string publicKey;
};

// Publishes the engine; nothing (with *error set) when the engine carries no
// version, a file cannot be read or written, the archive cannot be made or the
// key is not a private key.
std::optional<Published> Publish(const Request& request, std::string* error);

// The manifest's file name on the server.
inline constexpr const char* kManifestName = "qdxdownload_updater.xml";

}  // namespace publisher
