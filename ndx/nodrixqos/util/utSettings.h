// The library's settings: values with compiled-in defaults that a host can
// override without recompiling (from its command line or a settings file), so
// that tests and demos point the library at local servers.
//
// Process-wide; any thread. Set them before the library starts work that reads
// them.
#pragma once

#include <functional>
#include <string>
#include <string_view>

enum class utSetting {
  // The Referer header of every request: the maker's peer-network web endpoint.
  RefererUrl,
  // The relay server that receives traffic reports, "host" or "host:port" (the
  // relay's port 54547 when none is given); empty: no report is sent.
  RelayHost,
  // The address of the engine's update manifest on the content-delivery server.
  UpdateManifestUrl,
};

// The current value (the default until set).
std::string utGetSetting(utSetting setting);
void utSetSetting(utSetting setting, std::string_view value);
// Every setting back to its default.
void utResetSettings();

// The name a setting has in settings files and on command lines ("referer",
// "relay-host", "update-manifest"); false for an unknown name.
bool utSettingByName(std::string_view name, utSetting* setting);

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
