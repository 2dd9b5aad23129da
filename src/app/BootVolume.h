#pragma once
// The master volume the program starts with.
#include <string>

namespace qrtn {

class AudioEngine;

struct BootMasterVolume {
    float db = 0.0f;    // within [-60, +6]
    float gain = 1.0f;  // 0 at -60 dB and below, else 10^(dB/20)
};

// The saved value when it is to be remembered and exists, otherwise the default; a value that
// is not finite counts as 0 dB; then clamped to [-60, +6].
BootMasterVolume SelectBootMasterVolume(bool remember, bool hasSaved, float savedDb, float defaultDb);

// The same from the settings ([Audio] RememberMasterVolume, MasterVolumeDB, DefaultMasterVolumeDB).
BootMasterVolume ReadBootMasterVolume();

// "Boot master volume: -6.000000 dB"
std::string BootMasterVolumeLogLine(float db);

// Reads the settings, sets the engine's master gain and logs the line.
BootMasterVolume ApplyBootMasterVolume(AudioEngine& engine);

}  // namespace qrtn
