// The library's settings: values with compiled-in defaults that a host can
// override without recompiling (from its command line or a settings file), so
// that tests and demos point the library at local servers.
//
// Process-wide; any thread. Set them before the library starts work that reads
// them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

enum class utSetting {
  // The Referer header of every request: the maker's peer-network web endpoint.
  RefererUrl,
  // The relay server that receives traffic reports, "host" or "host:port" (the
  // relay's port 54547 when none is given); empty: no report is sent.
  RelayHost,
  // The address of the engine's update manifest on the content-delivery server;
  // empty: no engine update is fetched, and without an engine installed or
  // packaged there is no engine route and every job runs on the direct route.
  // Defaults to the build's QDX_UPDATE_MANIFEST_URL (empty unless a publisher
  // names theirs).
  UpdateManifestUrl,
  // The local engine's TCP port on 127.0.0.1 ("1" to "65535").
  EnginePort,
  // The Ed25519 public key (base64 of its 32 bytes) that engine update archives
  // must be signed with; empty: no engine update is installed. Defaults to the
  // build's QDX_UPDATE_PUBLIC_KEY.
  UpdatePublicKey,
  // The engine program a package installs beside the programs, copied into the
  // engine folder when that holds none; empty or missing: none. Defaults to the
  // build's QDX_PACKAGED_ENGINE.
  PackagedEngine,
  // The player's cap on the direct route's receive rate, KiB/s ("0": none
  // beyond the start flag's rate). Read whenever a request opens.
  DownloadLimit,
};

// The current value (the default until set).
std::string utGetSetting(utSetting setting);
void utSetSetting(utSetting setting, std::string_view value);
// Every setting back to its default.
void utResetSettings();

// The name a setting has in settings files and on command lines ("referer",
// "relay-host", "update-manifest", "engine-port", "update-public-key",
// "packaged-engine", "download-limit"); false for an unknown name.
bool utSettingByName(std::string_view name, utSetting* setting);

// False, with *reason set, for a value the setting cannot take (an engine port
// that is not a number from 1 to 65535, a download limit that is not a number
// from 0 to kMaxDownloadLimitKiB). Settings files are checked with it.
bool utSettingValueValid(utSetting setting, std::string_view value, std::string* reason);

// The engine port as a number: the setting's value, or the default 38006 when
// the value is not a valid port.
uint16_t utEnginePort();

// The largest download limit, KiB/s: its bytes a second still fit 32 bits.
inline constexpr int64_t kMaxDownloadLimitKiB = (int64_t{1} << 22) - 1;

// The download limit in bytes a second; 0 for none or an invalid value.
uint32_t utDownloadLimitBytes();

// Reads "name=value" lines (blank lines and lines starting with '#' are skipped;
// spaces around name and value are trimmed). False when the file cannot be read
// or names an unknown setting; *error then says which line.
bool utLoadSettingsFile(const std::string& path, std::string* error);

// The reader under utLoadSettingsFile, for hosts whose settings files also carry
// names of their own: apply is called with each line's name and value and returns
// false (with *reason set) to reject the line. False when the file cannot be read,
// a line has no '=' or apply rejects one; *error then names the file and line.
bool utReadSettingLines(const std::string& path,
                        const std::function<bool(std::string_view name, std::string_view value, std::string* reason)>& apply,
                        std::string* error);
