// The application's fixed settings: compiled-in values that a settings file or a
// command-line option can replace, so that tests and demonstrations point the
// program at local servers.
//
// Plain values; any thread. The application builds them once at start-up and hands
// a copy to the main dialog.
#pragma once

#include <QString>
#include <QStringList>

// The compiled-in download-list address. The single-instance name is built from
// this value, never from an override, so every start of the program counts as the
// same instance. The build option QDX_DOWNLOAD_LIST_URL names it.
inline constexpr char kDefaultDownloadListAddress[] = QDX_DOWNLOAD_LIST_URL;

// The sharing the dialog preselects when it asks the player before the first
// engine download: "on", "lan" or "off". The build option QDX_DEFAULT_SHARING
// names it.
inline constexpr char kDefaultSharing[] = QDX_DEFAULT_SHARING;

// Caption of the main dialog; a running instance is known by it.
inline constexpr char kWindowTitle[] = "Orbeth Downloader";
// Caption of the dialog's own message boxes.
inline constexpr char kMessageCaption[] = "Orbeth";
// Caption of the other message boxes: the program's name.
inline constexpr char kApplicationCaption[] = "QDX-Downloader";

struct CAppSettings {
  // The download list fetched at start; the command line's first argument replaces it.
  QString downloadListAddress = QString::fromLatin1(kDefaultDownloadListAddress);
  QString channelId = QStringLiteral("brenmoor_orbeth_tw");
  QString channelName = QStringLiteral("brenmoor");
  // The banner picture; when empty, the fallback pattern filled with channelName and
  // channelId (in that order, one "%s" each).
  QString bannerAddress = QStringLiteral("https://download.brenmoor.example/download/ob_tw/qdxdownload/OB_TW.gif");
  QString bannerFallbackPattern = QStringLiteral("https://cdn.tavrel.example/tavrel/qdxdownload/banner/%s/%s.gif");
  // "2" agreed (the default), "1" declined: the initial high-speed consent.
  QString highSpeedConsent = QStringLiteral("2");

  // Sets one setting by its name in settings files and on the command line
  // ("list-url", "channel-id", "channel-name", "banner-url", "banner-pattern",
  // "high-speed-consent"). False for another name.
  bool Set(const QString& name, const QString& value);

  // The names Set knows.
  static QStringList Names();
};

// The banner address: bannerAddress, or the fallback pattern with channelName and
// channelId put in for its first two "%s". The pattern is treated as text, never as
// a format, so a pattern from a settings file can do nothing but name an address.
QString BannerAddressOf(const CAppSettings& settings);

// The folder offered before the player chooses one: the home folder (which stands
// for the drive programs are installed on), "vexmo42", "Orbeth", ending in "/".
QString DefaultDownloadFolder();

// The downloader's own program folder, ending in "/": never a download folder.
QString ProgramFolder();

// "QDX-Downloader::" and the list address, cut to its first 260 characters.
QString SingleInstanceMutexName(const QString& downloadListAddress);
