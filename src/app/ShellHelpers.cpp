/*
 * Turns stored layout values into on-screen column widths, passes paths to the desktop launcher,
 * and compares folder and file paths as plain strings. Widths are stored unscaled and multiplied
 * by the interface scale on every read, so a result holds only for the scale of that moment. The
 * favourites are filtered as they are loaded, and the settings are rewritten only if the filter
 * dropped an entry.
 */
#include "app/ShellHelpers.h"

#include <set>

#include "core/Log.h"
#include "core/Settings.h"
#include "library/LibraryPaths.h"
#include "ui/common/DisplayProfile.h"
#include "ui/common/UiScale.h"

namespace qrtn {

namespace {

constexpr float kPlaylistWidth = 450.0f;
constexpr float kPlaylistWidthCompact = 315.0f;
constexpr float kAuditionWidth = 400.0f;
constexpr float kMasterPanelWidth = 190.0f;

}  // namespace

float ReadPlaylistWidth() {
    // A stored 400 at scale 1.5 gives 600; zero or a negative value counts as unset, and the
    // compact default then gives 472.5.
    const float scale = GetUiScale();
    const int stored = Settings::GetInt("Layout", "PlaylistWidth", 0);
    if (stored > 0) return static_cast<float>(stored) * scale;
    const bool compact = DisplayProfile::Density() == static_cast<int>(DisplayDensity::Compact);
    return (compact ? kPlaylistWidthCompact : kPlaylistWidth) * scale;
}

float ReadAuditionWidth() {
    const int stored = Settings::GetInt("Layout", "AuditionWidth", 0);
    return (stored >= 1 ? static_cast<float>(stored) : kAuditionWidth) * GetUiScale();
}

float ReadMasterPanelWidth() {
    const int stored = Settings::GetInt("Layout", "MasterPanelWidth", 0);
    return (stored >= 1 ? static_cast<float>(stored) : kMasterPanelWidth) * GetUiScale();
}

bool OpenLogsFolder(platform::Launcher& launcher) {
    const std::string folder = GetLogsFolder();
    return !folder.empty() && launcher.Open(folder);
}

bool OpenWithShell(const std::string& path, platform::Launcher& launcher) { return launcher.Open(path); }

std::vector<std::string> UniqueFavouriteFolders(const std::vector<std::string>& folders, bool* dropped) {
    std::vector<std::string> kept;
    std::set<std::string> keys;
    bool any = false;
    for (const std::string& folder : folders) {
        // Only the comparison key is trimmed: "/a/" and "/a" share the key "/a", while the size
        // test keeps the root "/" from becoming empty.
        std::string key = folder;
        while (key.size() > 1 && key.back() == '/') key.pop_back();
        if (keys.insert(key).second) {
            kept.push_back(folder);
        } else {
            any = true;
        }
    }
    if (dropped != nullptr) *dropped = any;
    return kept;
}

std::vector<std::string> LoadFavouriteFolders() {
    bool dropped = false;
    std::vector<std::string> folders = UniqueFavouriteFolders(Settings::GetBrowserFavourites(), &dropped);
    if (dropped) Settings::SetBrowserFavourites(folders);
    return folders;
}

bool ContainsNormalizedPath(const std::vector<std::string>& paths, const std::string& key) {
    for (const std::string& path : paths) {
        // Only the list's side is normalized here, so a key in another form would find no match.
        if (NormalizeDbPath(path) == key) return true;
    }
    return false;
}

}  // namespace qrtn
