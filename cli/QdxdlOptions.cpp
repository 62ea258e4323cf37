/*
 * Turns the command line into QdxdlOptions and reads the settings file that both front ends share.
 * ParseQdxdlArguments collects everything in a local copy and hands it over only when the whole
 * line is valid, opening no file and applying no setting. LoadQdxdlSettingsFile is a separate step
 * that does change state: it sets library settings as it reads them and may turn on the slow rate.
 * Both give the reason for a refusal through *error.
 */
#include "cli/QdxdlOptions.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

#include "app/common/DownloadList.h"
#include "app/common/EngineSharingFile.h"
#include "ndx/nodrixqos/util/utSettings.h"
#include "sys/File.h"

namespace {

// substr stops at the end of the text, so a text shorter than the prefix simply compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// "host" or "host:port" with a port of 1 to 65535; empty turns reports off.
bool validRelay(std::string_view relay) {
  if (relay.empty()) return true;
  const size_t colon = relay.rfind(':');
  if (colon == std::string_view::npos) return relay.find_first_of(" /") == std::string_view::npos;
  // A colon in first place, as in ":80", leaves no host.
  if (colon == 0) return false;
  const std::string_view port = relay.substr(colon + 1);
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // The whole port must be digits: "80x" stops before the end, an empty port gives an error, and
  // 65536 is read but fails the range check.
  return ec == std::errc() && end == port.data() + port.size() && value >= 1 && value <= 65535;
}

// The settings only the dialog reads. The same file serves both front ends, so
// these are known names here, not mistakes.
constexpr std::array<std::string_view, 5> kDialogOnlySettings = {"list-url", "channel-id", "channel-name",
                                                                  "banner-url", "banner-pattern"};
// Kept apart from the dialog's other settings because it has an effect here: it changes the
// options, not a library setting.
constexpr std::string_view kConsentSetting = "high-speed-consent";

}  // namespace

bool LoadQdxdlSettingsFile(const std::string& path, QdxdlOptions* options, std::string* error) {
  // The file is read whole: one that is far too large for a settings file is
  // refused before it is.
  if (sys::fileSize(path) > kMaxQdxdlSettingsFileBytes) {
    *error = path + " is larger than " + std::to_string(kMaxQdxdlSettingsFileBytes >> 20) +
             " MiB: not a settings file";
    return false;
  }
  return utReadSettingLines(
      path,
      [options](std::string_view name, std::string_view value, std::string* reason) {
        utSetting setting;
        if (utSettingByName(name, &setting)) {
          // The value is checked before it is set, and the check fills in the reason. A setting
          // takes effect at once, and nothing here takes it back if a later line is refused.
          if (!utSettingValueValid(setting, value, reason)) return false;
          utSetSetting(setting, value);
        } else if (name == kConsentSetting) {
          // Any value other than "1" is accepted without effect, so the file can turn the slow
          // rate on but cannot undo --slow.
          if (value == "1") options->slow = true;
        } else if (std::find(kDialogOnlySettings.begin(), kDialogOnlySettings.end(), name) ==
                   kDialogOnlySettings.end()) {
          *reason = "unknown setting \"" + std::string(name) + "\"";
          return false;
        }
        return true;
      },
      error);
}

// The size limits are worked out from the constants that enforce them, so the text follows when a
// limit changes.
std::string QdxdlUsage() {
  return "usage: qdxdl [options] LIST_URL DIR\n"
         "Downloads every file named in the download list at LIST_URL (one address per\n"
         "line) into the folder DIR, which is created when missing.\n"
         "  --slow             download at the slow rate (384 KiB/s) instead of full speed\n"
         "  --no-resume        start every file anew instead of continuing an earlier run\n"
         "  --relay HOST:PORT  where traffic reports go; \"\" sends none\n"
         "  --settings FILE    read the downloader's settings file (name=value lines)\n"
         "  --sharing on|lan|off\n"
         "                     whether the download engine shares pieces with other players:\n"
         "                     with all, only on the local network, or with none (kept for\n"
         "                     later runs)\n"
         "  --upload-limit N%|N\n"
         "                     how fast the engine sends to other players: N % of the\n"
         "                     download rate, or N KiB/s (kept for later runs)\n"
         "  --limit-rate N     download at most N KiB/s, from the servers and from other\n"
         "                     players alike; 0 or off: no limit (kept for later runs)\n"
         "  -q, --quiet        print nothing but failures\n"
         "  -h, --help         show this text\n"
         "      --version      show the program's version\n"
         "A download list may hold at most " +
         std::to_string(kMaxDownloadListBytes >> 20) +
         " MiB, a settings file at most " + std::to_string(kMaxQdxdlSettingsFileBytes >> 20) +
         " MiB.\n"
         "Exit status: 0 when every listed file is complete in DIR, 1 when the download\n"
         "failed, 2 for bad arguments, 130 when interrupted.\n";
}

// QDX_VERSION has to be a string literal, since it is joined to its neighbours when compiled.
std::string QdxdlVersion() { return "qdxdl " QDX_VERSION "\n"; }

QdxdlArguments ParseQdxdlArguments(const std::vector<std::string>& arguments, QdxdlOptions* options,
                                   std::string* error) {
  // An early return for help, version or an error leaves the caller's options untouched.
  QdxdlOptions parsed;
  std::vector<std::string> operands;
  bool optionsEnded = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // A lone "-" is an operand, and so is everything after "--", which lets a folder name begin
    // with a dash.
    if (optionsEnded || argument == "-" || !startsWith(argument, "-")) {
      operands.push_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    std::string name = argument;
    std::optional<std::string> value;
    // Only the first "=" splits, so "--relay=a=b" has the value "a=b". Short options are not
    // split: "-q=1" stays whole and is refused as unknown.
    if (const size_t equals = name.find('='); startsWith(name, "--") && equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    }
    // A value after "=" wins, even an empty one, which is why value is an optional. Otherwise the
    // next argument is taken whatever it looks like, and moving i on keeps the loop from reading
    // it again.
    const auto takeValue = [&]() -> bool {
      if (value) return true;
      if (i + 1 >= arguments.size()) {
        *error = name + " needs a value";
        return false;
      }
      value = arguments[++i];
      return true;
    };
    const auto noValue = [&]() -> bool {
      if (!value) return true;
      *error = name + " takes no value";
      return false;
    };

    // Help and version return at once, so they need no operands, and mistakes further along the
    // line are not looked at. A mistake before them is still reported first.
    if (name == "-h" || name == "--help") return QdxdlArguments::Help;
    if (name == "--version") return QdxdlArguments::Version;
    if (name == "-q" || name == "--quiet") {
      if (!noValue()) return QdxdlArguments::Bad;
      parsed.quiet = true;
    } else if (name == "--slow") {
      if (!noValue()) return QdxdlArguments::Bad;
      parsed.slow = true;
    } else if (name == "--no-resume") {
      if (!noValue()) return QdxdlArguments::Bad;
      parsed.resume = false;
    } else if (name == "--relay") {
      if (!takeValue()) return QdxdlArguments::Bad;
      if (!validRelay(*value)) {
        *error = "--relay wants HOST or HOST:PORT, not \"" + *value + "\"";
        return QdxdlArguments::Bad;
      }
      // An empty value is stored as well. It means no reports, while an unset optional means that
      // the option was not given.
      parsed.relayHost = *value;
    } else if (name == "--sharing") {
      if (!takeValue()) return QdxdlArguments::Bad;
      if (!IsSharingMode(*value)) {
        *error = "--sharing wants on, lan or off, not \"" + *value + "\"";
        return QdxdlArguments::Bad;
      }
      parsed.sharing = *value;
    } else if (name == "--upload-limit") {
      if (!takeValue()) return QdxdlArguments::Bad;
      if (!IsUploadLimit(*value)) {
        *error = "--upload-limit wants N% (1 to 1000) or N KiB/s, not \"" + *value + "\"";
        return QdxdlArguments::Bad;
      }
      parsed.uploadLimit = *value;
    } else if (name == "--limit-rate") {
      if (!takeValue()) return QdxdlArguments::Bad;
      // Stores what DownloadLimitValue makes of the text, not the text itself; no result means
      // that the value is refused.
      parsed.downloadLimit = DownloadLimitValue(*value);
      if (!parsed.downloadLimit) {
        *error = "--limit-rate wants N KiB/s (0 to " + std::to_string(kMaxDownloadLimitKiB) + ") or off, not \"" +
                 *value + "\"";
        return QdxdlArguments::Bad;
      }
    } else if (name == "--settings") {
      if (!takeValue()) return QdxdlArguments::Bad;
      // Only the name is kept here; the file is read by LoadQdxdlSettingsFile.
      parsed.settingsFile = *value;
    } else {
      *error = "unknown option " + name;
      return QdxdlArguments::Bad;
    }
  }

  if (operands.size() != 2) {
    *error = operands.size() < 2 ? "LIST_URL and DIR are needed" : "too many arguments";
    return QdxdlArguments::Bad;
  }
  parsed.listUrl = operands[0];
  parsed.folder = operands[1];
  if (!startsWith(parsed.listUrl, "http://") && !startsWith(parsed.listUrl, "https://")) {
    *error = "LIST_URL must be an http:// or https:// address";
    return QdxdlArguments::Bad;
  }
  // An empty argument does not start with a dash, so it counts as an operand and has to be refused
  // here.
  if (parsed.folder.empty()) {
    *error = "DIR must not be empty";
    return QdxdlArguments::Bad;
  }
  *options = std::move(parsed);
  return QdxdlArguments::Run;
}
