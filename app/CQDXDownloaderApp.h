// The downloader's process: reads the command line, lets one instance run at a
// time, and runs the main dialog modally; the process ends when the dialog does.
//
// A second start shows "正在進行下載作業", asks the running instance to come to
// the front and ends with status 0.
//
// Command line: qdx-downloader [options] [LIST_URL]. The first argument that is
// not an option replaces the download-list address. Options set the settings
// ("--list-url URL", "--banner-url URL", "--banner-pattern P", "--channel-id ID",
// "--channel-name NAME", "--high-speed-consent 1|2") and the library's settings
// ("--referer URL", "--relay-host HOST:PORT", "--update-manifest URL"), one by one or
// from a file of "name=value" lines ("--settings FILE"); later ones win. Each can
// also be written "--name=value".
//
// GUI thread; one object per process, alive for the whole process.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

#include "app/CAppSettings.h"
#include "app/CCommandLineInfoParser.h"

class QWidget;
namespace sys {
class SingleInstance;
}

class CQDXDownloaderApp {
 public:
  CQDXDownloaderApp();
  ~CQDXDownloaderApp();

  enum class Arguments {
    Run,       // start the downloader
    Help,      // print the usage and end
    Bad,       // print the reason and the usage, end with status 2
  };

  // Reads the options and the settings files they name, and hands every other
  // argument to the command-line parser. arguments excludes the program's name.
  Arguments ParseArguments(const QStringList& arguments, QString* error);

  // The start-up: arguments, the single-instance check, then the dialog. Returns
  // the process's exit status. The QApplication must exist.
  int InitInstance(const QStringList& arguments);

  // The list address from the command line; empty when the settings' one is used.
  const QString& GetDownloadListOverride() const { return parser_.DownloadListOverride(); }
  const CAppSettings& Settings() const { return settings_; }
  const QString& ModuleBaseName() const { return moduleBaseName_; }

  // Restores window when it is minimised and raises it, or the modal window in
  // front of it (a message box), above the other programs' windows.
  static void BringToFront(QWidget* window);

  static QString Usage();

 private:
  bool Apply(const QString& name, const QString& value, QString* error);
  bool LoadSettingsFile(const QString& path, QString* error);

  CAppSettings settings_;
  CCommandLineInfoParser parser_;
  QString moduleBaseName_;
  bool answerPromptsForTesting_ = false;
  std::unique_ptr<sys::SingleInstance> instance_;
};
