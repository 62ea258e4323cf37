// publish-engine: makes the files the engine update server serves.
//
//   publish-engine --new-key KEYFILE
//       writes a new private key into KEYFILE (owner-only) and prints the public
//       key, the value of the update-public-key setting
//   publish-engine --engine PROGRAM --key KEYFILE --base-url URL --out FOLDER
//                  [--format zip|7z] [--name EXECUTABLE-NAME] [--version TEXT] [FILE...]
//       writes the archive of PROGRAM (and the further FILEs), its hash list and
//       the manifest into FOLDER, for serving at URL
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/publish-engine/EnginePublisher.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: publish-engine --new-key KEYFILE\n"
               "       publish-engine --engine PROGRAM --key KEYFILE --base-url URL --out FOLDER\n"
               "                      [--format zip|7z] [--name EXECUTABLE-NAME] [--version TEXT] [FILE...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  publisher::Request request;
  std::string newKeyFile;
  std::string keyFile;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string format;
    bool ok = true;
    if (arg == "--new-key") {
      ok = value(&newKeyFile);
    } else if (arg == "--engine") {
      ok = value(&request.engine);
    } else if (arg == "--key") {
      ok = value(&keyFile);
    } else if (arg == "--base-url") {
      ok = value(&request.baseUrl);
      while (!request.baseUrl.empty() && request.baseUrl.back() == '/') request.baseUrl.pop_back();
    } else if (arg == "--out") {
      ok = value(&request.outputFolder);
    } else if (arg == "--name") {
      ok = value(&request.executableName);
    } else if (arg == "--version") {
      ok = value(&request.version);
    } else if (arg == "--format") {
      ok = value(&format) && (format == "zip" || format == "7z");
      request.format = format == "7z" ? publisher::ArchiveFormat::SevenZip : publisher::ArchiveFormat::Zip;
    } else if (arg.rfind("--", 0) == 0) {
      ok = false;
    } else {
      request.extraFiles.push_back(arg);
    }
    if (!ok) return usage();
  }

  std::string error;
  if (!newKeyFile.empty()) {
    const std::optional<publisher::KeyPair> keys = publisher::GenerateKeyPair();
    if (!keys || !publisher::WritePrivateKeyFile(newKeyFile, *keys, &error)) {
      std::fprintf(stderr, "publish-engine: %s\n", keys ? error.c_str() : "cannot make a key pair");
      return 1;
    }
    std::printf("%s\n", keys->publicKey.c_str());
    return 0;
  }

  if (request.engine.empty() || keyFile.empty() || request.baseUrl.empty() || request.outputFolder.empty()) {
    return usage();
  }
  request.privateKey = publisher::ReadPrivateKeyFile(keyFile);
  const std::optional<publisher::Published> published = publisher::Publish(request, &error);
  if (!published) {
    std::fprintf(stderr, "publish-engine: %s\n", error.c_str());
    return 1;
  }
  std::printf("version %s\nmanifest %s\narchive %s\nhash list %s\npublic key %s\n", published->version.c_str(),
              published->manifestPath.c_str(), published->archiveUrl.c_str(), published->hashUrl.c_str(),
              published->publicKey.c_str());
  return 0;
}
