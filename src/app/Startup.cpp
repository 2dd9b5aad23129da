#include "app/Startup.h"

#include "core/Settings.h"
#include "platform/FileWrite.h"
#include "platform/KnownFolders.h"

namespace qrtn {

void RemoveStaleTemporariesOfTheProgram() {
    for (const auto& base :
         {platform::LocalAppDataFolder(), platform::RoamingAppDataFolder(), platform::TempFolder()}) {
        if (base) platform::RemoveStaleTemporaries(*base + "/Quarrytone");
    }
    if (const std::string peaks = Settings::GetAppPeaksFolder(); !peaks.empty())
        platform::RemoveStaleTemporaries(peaks);
}

ScopedDeleteVeto::ScopedDeleteVeto(FileAccessRegistry& registry, const MixPathSet& mixPaths)
    : registry_(registry) {
    registry_.SetDeleteVeto([&mixPaths](std::string_view path) { return mixPaths.Contains(path); });
}

ScopedDeleteVeto::~ScopedDeleteVeto() { registry_.SetDeleteVeto(nullptr); }

}  // namespace qrtn
