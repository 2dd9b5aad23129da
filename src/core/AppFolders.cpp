/*
 * Finds the per-user data folder, creates the application's folder there on each call, and returns
 * its path.
 */
#include "core/AppFolders.h"

#include "platform/KnownFolders.h"

namespace qrtn {

std::string GetAppDataFolderUtf8() {
    const auto base = platform::LocalAppDataFolder();
    const std::string folder = base ? *base + "/Quarrytone" : std::string("Quarrytone");
    platform::CreateFolders(folder);
    return folder;
}

}  // namespace qrtn
