/*
 * Looks up settings by name and derives addresses, folders and the single-instance name as plain
 * strings. Set stores a value as given, without checking it, so BannerAddressOf has to cope with
 * whatever pattern text it finds.
 */
#include "app/CAppSettings.h"

#include "sys/Paths.h"

namespace {

constexpr int kMaxMutexNameLength = 260;

QString withTrailingSeparator(QString folder) {
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  return folder;
}

}  // namespace

bool CAppSettings::Set(const QString& name, const QString& value) {
  QString* field = nullptr;
  if (name == QLatin1String("list-url")) field = &downloadListAddress;
  if (name == QLatin1String("channel-id")) field = &channelId;
  if (name == QLatin1String("channel-name")) field = &channelName;
  if (name == QLatin1String("banner-url")) field = &bannerAddress;
  if (name == QLatin1String("banner-pattern")) field = &bannerFallbackPattern;
  if (name == QLatin1String("high-speed-consent")) field = &highSpeedConsent;
  if (!field) return false;
  *field = value;
  return true;
}

QStringList CAppSettings::Names() {
  // Keep in step with Set: ParseArguments asks this list whether an option exists, so a name known
  // to Set alone would count as an ordinary argument.
  return {QStringLiteral("list-url"),   QStringLiteral("channel-id"),     QStringLiteral("channel-name"),
          QStringLiteral("banner-url"), QStringLiteral("banner-pattern"), QStringLiteral("high-speed-consent")};
}

QString BannerAddressOf(const CAppSettings& settings) {
  if (!settings.bannerAddress.isEmpty()) return settings.bannerAddress;
  const QString fill[] = {settings.channelName, settings.channelId};
  QString address;
  int next = 0;
  const QString& pattern = settings.bannerFallbackPattern;
  for (int i = 0; i < pattern.size(); ++i) {
    // After two fills, or at a '%' that ends the pattern, the character is copied as text. With
    // the default names "a/%s/%s/%s" gives "a/brenmoor/brenmoor_orbeth_tw/%s".
    if (next < 2 && pattern[i] == QLatin1Char('%') && i + 1 < pattern.size() && pattern[i + 1] == QLatin1Char('s')) {
      address += fill[next++];
      ++i;
    } else {
      address += pattern[i];
    }
  }
  return address;
}

QString DefaultDownloadFolder() {
  const std::string folder = sys::joinPath(sys::joinPath(sys::homeFolder(), "vexmo42"), "Orbeth");
  return withTrailingSeparator(QString::fromStdString(folder));
}

QString ProgramFolder() { return withTrailingSeparator(QString::fromStdString(sys::executableFolder())); }

QString SingleInstanceMutexName(const QString& downloadListAddress) {
  // The prefix takes 16 characters, so 244 remain for the address; addresses that differ only
  // after that share one name.
  return (QStringLiteral("QDX-Downloader::") + downloadListAddress).left(kMaxMutexNameLength);
}
