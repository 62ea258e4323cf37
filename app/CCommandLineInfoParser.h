// The command line as the downloader reads it: the first argument of the process,
// whatever it is, replaces the download-list address; every later one is ignored.
//
// GUI thread; one parser per process.
#pragma once

#include <QString>
#include <QStringList>

class CCommandLineInfoParser {
 public:
  // Called for each argument in order. A switch arrives without its leading '-'
  // or '/', so a first argument written as a switch is taken without it.
  void ParseParam(const QString& param, bool isSwitch, bool isLast);

  // The override, or empty when there was no argument.
  const QString& DownloadListOverride() const { return downloadListOverride_; }

 private:
  int calls_ = 0;
  QString downloadListOverride_;
};

// Hands each argument to the parser: one leading '-' or '/' marks a switch and is
// removed, as the framework's command-line reader does.
void ParseCommandLine(const QStringList& arguments, CCommandLineInfoParser& parser);
