#pragma once
// What the frame hands the top bar before it draws: the library mode and tab, the recent
// projects (read from the settings only when their change counter moved) and the texts of the
// genre and device chips. Interface thread.
#include <optional>
#include <string>

namespace qrtn {

class AudioEngine;
class MainMenuBar;
class MixModel;

// The name of an output role in the device chip: "ALSA", "JACK", "ALSA 16-bit", else "?".
const char* OutputRoleName(int api);

// "[<role>] <device>", or "[<role>] " + the no-device text when no output is open or its name
// is not known; "[Null] " + the no-device text while the silent output plays.
std::string DeviceChipText(const AudioEngine& engine);

// "<profile name> (<lowest>-<highest>)" of the genre profile of the master tempo.
std::string GenreChipText(const MixModel& model);

class TopBarFeed {
public:
    // Library mode and tab (0 until the library panels exist), the recent list when the
    // settings changed, and the two chips.
    void Feed(MainMenuBar& menu, const MixModel& model, const AudioEngine& engine);

private:
    std::optional<int> seenSettingsCounter_;
    std::optional<float> genreBpm_;
    std::string genreText_;
};

}  // namespace qrtn
