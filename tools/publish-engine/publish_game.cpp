// publish-game: makes the files the game's download server serves beside the game.
//
//   publish-game --folder FOLDER --base-url URL [--list NAME] [--tracker URL]... [FILE...]
//       writes the download list (NAME, default filelist.txt), FILE.torrent for
//       each file and SHA256SUMS into FOLDER, for serving FOLDER at URL; without
//       FILEs every file of FOLDER is published; with --key KEYFILE (a private
//       key made by publish-engine --new-key) SHA256SUMS.sig as well
#include <cstdio>
#include <string>

#include "tools/publish-engine/EnginePublisher.h"
#include "tools/publish-engine/GamePublisher.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: publish-game --folder FOLDER --base-url URL [--list NAME] [--tracker URL]... [--key KEYFILE]\n"
               "                    [FILE...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  publisher::GameRequest request;
  std::string keyFile;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    bool ok = true;
    if (arg == "--folder") {
      ok = value(&request.folder);
    } else if (arg == "--base-url") {
      ok = value(&request.baseUrl);
    } else if (arg == "--list") {
      ok = value(&request.listName);
    } else if (arg == "--key") {
      ok = value(&keyFile);
    } else if (arg == "--tracker") {
      ok = value(&request.trackers.emplace_back());
    } else if (arg.rfind("--", 0) == 0) {
      ok = false;
    } else {
      request.names.push_back(arg);
    }
    if (!ok) return usage();
  }
  if (request.folder.empty() || request.baseUrl.empty() || request.listName.empty()) return usage();

  if (!keyFile.empty()) {
    request.privateKey = publisher::ReadPrivateKeyFile(keyFile);
    if (request.privateKey.empty()) {
      std::fprintf(stderr, "publish-game: cannot read a private key from %s\n", keyFile.c_str());
      return 1;
    }
  }
  std::string error;
  const std::optional<publisher::PublishedGame> game = publisher::PublishGame(request, &error);
  if (!game) {
    std::fprintf(stderr, "publish-game: %s\n", error.c_str());
    return 1;
  }
  for (const publisher::PublishedFile& file : game->files) {
    std::printf("%s %llu %s\n", file.infoHash.c_str(), static_cast<unsigned long long>(file.size), file.url.c_str());
  }
  std::printf("list %s\nchecksums %s\n", game->listPath.c_str(), game->sumsPath.c_str());
  if (!game->signaturePath.empty()) std::printf("signature %s\n", game->signaturePath.c_str());
  return 0;
}
