#pragma once
// The device lists of the output roles: ALSA PCMs from the configuration's name hints (output
// entries; "default" always present and flagged), the same probed with a non-blocking open for
// the 16-bit role, and the running JACK servers found by their sockets, without connecting.
#include <cstdint>
#include <string>
#include <vector>

#include "audio/engine/AudioOutput.h"

namespace qrtn {

// Role 0 and 2 lists, role 1 list, and an empty list for any other value (nothing logged).
std::vector<AudioDeviceInfo> EnumerateAudioDevices(std::int32_t api);

std::vector<AudioDeviceInfo> ListAlsaOutputs();
std::vector<AudioDeviceInfo> ListAlsa16BitOutputs();
// Servers whose socket jack_<server>_<uid>_0 lies in socketDir, sorted by name.
std::vector<AudioDeviceInfo> ListJackServers(const std::string& socketDir = "/dev/shm");

// The display name of the ALSA PCM id from the hints, or fallback when it has none.
std::string AlsaDeviceName(const std::string& id, const std::string& fallback);

// ALSA's JACK plugin would start a JACK server when none runs; the program never does.
void PreventJackServerAutostart();

}  // namespace qrtn
