// qdxdl: downloads the files of a download list into a folder without a window.
//
//   qdxdl [--slow] [--relay HOST:PORT] [--settings FILE] [--sharing on|lan|off]
//         [--upload-limit N%|N] [--limit-rate N] [--no-resume] [--quiet] LIST_URL DIR
//   qdxdl --help | --version
//
// The same flow as the downloader's dialog: fetch the list, check the sizes, make
// one job of every listed file and wait for its end. See QdxdlUsage() for the
// options and CDownloadCommand for the run.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/CDownloadCommand.h"
#include "app/common/EngineSharingFile.h"
#include "cli/QdxdlOptions.h"
#include "ndx/nodrixqos/util/utSettings.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  QdxdlOptions options;
  std::string error;
  switch (ParseQdxdlArguments(arguments, &options, &error)) {
    case QdxdlArguments::Help:
      std::fputs(QdxdlUsage().c_str(), stdout);
      return kQdxdlComplete;
    case QdxdlArguments::Version:
      std::fputs(QdxdlVersion().c_str(), stdout);
      return kQdxdlComplete;
    case QdxdlArguments::Bad:
      std::fprintf(stderr, "qdxdl: %s\n%s", error.c_str(), QdxdlUsage().c_str());
      return kQdxdlBadArguments;
    case QdxdlArguments::Run:
      break;
  }

  // The file first, so that an option given on the command line wins over it.
  if (options.settingsFile && !LoadQdxdlSettingsFile(*options.settingsFile, &options, &error)) {
    std::fprintf(stderr, "qdxdl: %s\n%s", error.c_str(), QdxdlUsage().c_str());
    return kQdxdlBadArguments;
  }
  if (options.relayHost) utSetSetting(utSetting::RelayHost, *options.relayHost);
  // The sharing choice stays in the engine's own settings file, for this run and
  // the later ones.
  const std::string engineFolder = EngineSettingsFolder();
  if (!WriteEngineSharingChoice(engineFolder, {options.sharing, options.uploadLimit, options.downloadLimit}, &error)) {
    std::fprintf(stderr, "qdxdl: %s\n", error.c_str());
    return kQdxdlFailed;
  }
  UseEngineDownloadLimit(engineFolder);

  CDownloadCommand command(std::move(options));
  return command.Run();
}
