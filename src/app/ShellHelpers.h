#pragma once
// Small services of the shell that the main loop, its handlers and the panels share: the first
// widths of the side columns, opening the logs folder or a file with its program, and a path
// list test. Interface thread.
#include <string>
#include <vector>

#include "platform/Launcher.h"

namespace qrtn {

// The first widths of the playlist, the audition column and the master panel in screen pixels:
// the [Layout] value (unscaled pixels) times the interface scale, else the default width.
float ReadPlaylistWidth();
float ReadAuditionWidth();
float ReadMasterPanelWidth();

// Opens the logs folder in the file manager; nothing when there is no data folder. True when
// the opener was started.
bool OpenLogsFolder(platform::Launcher& launcher = platform::DesktopLauncher());

// Opens the file with the program the desktop associates with it. True when the opener was
// started; an empty path, or one that could be read as an option, is refused.
bool OpenWithShell(const std::string& path, platform::Launcher& launcher = platform::DesktopLauncher());

// The favourite folders as the user spelled them, each once: two entries are the same folder when
// they are equal after a trailing "/" is removed (the first one stays). dropped tells whether one
// went.
std::vector<std::string> UniqueFavouriteFolders(const std::vector<std::string>& folders, bool* dropped = nullptr);

// The [Library] favourites read at start-up, written back only when a duplicate was dropped.
std::vector<std::string> LoadFavouriteFolders();

// Whether some path of the list, in its library form, equals key (already in library form).
bool ContainsNormalizedPath(const std::vector<std::string>& paths, const std::string& key);

}  // namespace qrtn
