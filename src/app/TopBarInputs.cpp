#include "app/TopBarInputs.h"

#include <cstdio>

#include "app/MainMenuBar.h"
#include "audio/engine/AudioEngine.h"
#include "core/Locale.h"
#include "core/Settings.h"
#include "model/GenreProfiles.h"
#include "model/MixModel.h"
#include "ui/common/LayoutHelpers.h"

namespace qrtn {

const char* OutputRoleName(int api) {
    const char* name = AudioRoleName(api);
    return name != nullptr ? name : "?";
}

std::string DeviceChipText(const AudioEngine& engine) {
    const char* noDevice = Locale::Instance().Tr("status.no_device");
    if (engine.nullOutputOpen()) return std::string("[Null] ") + noDevice;
    // A closed output keeps the name of the device it had: that is no device either.
    const std::string& name = engine.outputStats() != nullptr ? engine.outputDeviceName() : std::string();
    return std::string("[") + OutputRoleName(engine.audioApi()) + "] " + (name.empty() ? noDevice : name);
}

std::string GenreChipText(const MixModel& model) {
    const GenreProfile profile = GenreProfileForBpm(EffectiveMasterBpm(model));
    char text[96];
    std::snprintf(text, sizeof text, "%s (%.0f-%.0f)", profile.name.c_str(), profile.bpmMin, profile.bpmMax);
    return text;
}

void TopBarFeed::Feed(MainMenuBar& menu, const MixModel& model, const AudioEngine& engine) {
    // Library mode and tab stay 0 until the library panels are placed.
    menu.mode = 0;
    menu.libraryTab = 0;
    // settings.ini is read at every call: the list only when the settings changed.
    const int counter = Settings::GetChangeCounter();
    if (seenSettingsCounter_ != counter) {
        seenSettingsCounter_ = counter;
        menu.SetRecentProjects(Settings::GetRecentProjects());
    }
    const float bpm = EffectiveMasterBpm(model);
    if (genreBpm_ != bpm) {
        genreBpm_ = bpm;
        genreText_ = GenreChipText(model);
    }
    menu.SetStatusChips(genreText_, DeviceChipText(engine));
}

}  // namespace qrtn
