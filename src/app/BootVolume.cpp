/*
 * Picks the master volume in decibels from the stored preferences, converts it to a linear gain,
 * sets that on the engine and logs the decibel value.
 */
#include "app/BootVolume.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "audio/engine/AudioEngine.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "ui/common/LayoutHelpers.h"

namespace qrtn {

BootMasterVolume SelectBootMasterVolume(bool remember, bool hasSaved, float savedDb, float defaultDb) {
    BootMasterVolume volume;
    volume.db = std::clamp(SelectRememberedValue(remember, hasSaved, savedDb, defaultDb), -60.0f, 6.0f);
    // The lower end means silence, where the formula would still give 0.001 at -60 dB. At 6 dB the
    // gain is about 1.995, at -20 dB it is 0.1.
    volume.gain = volume.db <= -60.0f ? 0.0f : std::pow(10.0f, volume.db / 20.0f);
    return volume;
}

BootMasterVolume ReadBootMasterVolume() {
    const bool hasSaved = Settings::HasMasterVolumeDB();
    return SelectBootMasterVolume(Settings::GetRememberMasterVolume(), hasSaved,
                                  hasSaved ? Settings::GetMasterVolumeDB() : 0.0f,
                                  Settings::GetDefaultMasterVolumeDB());
}

std::string BootMasterVolumeLogLine(float db) {
    char text[64];
    std::snprintf(text, sizeof text, "Boot master volume: %f dB", static_cast<double>(db));
    return text;
}

BootMasterVolume ApplyBootMasterVolume(AudioEngine& engine) {
    const BootMasterVolume volume = ReadBootMasterVolume();
    engine.SetMasterVolume(volume.gain);
    Log(kLogInfo, BootMasterVolumeLogLine(volume.db));
    return volume;
}

}  // namespace qrtn
