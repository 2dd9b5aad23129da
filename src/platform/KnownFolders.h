#pragma once
// Linux stand-ins for the per-user known folders. Tests point the XDG variables at a
// temporary home, so every folder below follows them.
#include <optional>
#include <string>

namespace qrtn::platform {

// Local (non-roaming) application data: $XDG_DATA_HOME, else ~/.local/share.
std::optional<std::string> LocalAppDataFolder();

// Roaming application data: $XDG_CONFIG_HOME, else ~/.config.
std::optional<std::string> RoamingAppDataFolder();

// The user's private temporary folder: $XDG_RUNTIME_DIR when it is usable, else a folder
// "quarrytone-<uid>" of mode 0700 under $TMPDIR or /tmp that only this user owns.
std::optional<std::string> TempFolder();

// The user's home folder: $HOME, else the password database.
std::optional<std::string> HomeFolder();

// The user's login name from the password database, else $USER or $LOGNAME; empty when unknown.
std::string LoginName();

// Creates the folder and its missing parents; true when it exists afterwards.
bool CreateFolders(const std::string& path);

}  // namespace qrtn::platform
