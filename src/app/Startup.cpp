/*
 * Clears leftovers of interrupted writes from the program's folders, and ties the registry's
 * delete veto to the lifetime of a scope object.
 */
#include "app/Startup.h"

#include <filesystem>
#include <system_error>

#include "core/AppFolders.h"
#include "core/Settings.h"
#include "net/BugReportSender.h"
#include "platform/FileWrite.h"
#include "platform/KnownFolders.h"

namespace qrtn {

void RemoveStaleTemporariesOfTheProgram() {
    for (const auto& base :
         {platform::LocalAppDataFolder(), platform::RoamingAppDataFolder(), platform::TempFolder()}) {
        // A folder the platform cannot name is skipped, and the others are still cleaned.
        if (base) platform::RemoveStaleTemporaries(*base + "/Quarrytone");
    }
    if (const std::string peaks = Settings::GetAppPeaksFolder(); !peaks.empty())
        platform::RemoveStaleTemporaries(peaks);
    // What bug reports of a killed run left: staged copies, half-saved files of a local save.
    net::EmptyBugReportStaging();
    if (const std::string data = GetAppDataFolderUtf8(); !data.empty()) {
        std::error_code ec;
        // The error code replaces exceptions, so a missing folder just ends the loop. Linked
        // subfolders are left out, which keeps the cleaning inside this folder.
        for (std::filesystem::directory_iterator it(data + "/BugReports", ec), end; !ec && it != end; it.increment(ec))
            if (it->is_directory(ec) && !it->is_symlink(ec)) platform::RemoveStaleTemporaries(it->path().string());
    }
}

ScopedDeleteVeto::ScopedDeleteVeto(FileAccessRegistry& registry, const MixPathSet& mixPaths)
    : registry_(registry) {
    // The path set is captured by reference, so it must outlive this object.
    registry_.SetDeleteVeto([&mixPaths](std::string_view path) { return mixPaths.Contains(path); });
}

ScopedDeleteVeto::~ScopedDeleteVeto() { registry_.SetDeleteVeto(nullptr); }

}  // namespace qrtn
