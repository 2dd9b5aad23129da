#pragma once
// ALSA under test: a configuration file of the test's own (ALSA_CONFIG_PATH; the system's and
// the user's files are never read) with ALSA's null PCM, file PCMs over it that capture the
// exact bytes delivered, an integer-only PCM, a PCM that cannot open, and ALSA's JACK plugin.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/TempHome.h"

namespace qrtn::test {

// Waits up to limit for done(), polling every 2 ms; false when the time ran out.
template <typename Done>
bool WaitFor(Done&& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class AlsaConfig {
public:
    // defaultPcm: the body of pcm.!default; extra: further definitions.
    explicit AlsaConfig(const std::string& folder, const std::string& defaultPcm = "type plug\n slave.pcm \"null\"",
                        const std::string& extra = "")
        : folder_(folder), path_(folder + "/asound.conf") {
        const std::string text =
            "pcm.!default {\n " + defaultPcm + "\n hint { show on description \"Test default output\" }\n}\n"
            "pcm.null { type null hint { show on description \"Discard all samples\" } }\n"
            "pcm.capture { type file slave.pcm \"null\" file \"" + CapturePath() + "\" format \"raw\"\n"
            " hint { show on description \"Capture to file\" } }\n"
            "pcm.intonly { type linear slave { pcm \"capture\" format S16_LE }\n"
            " hint { show on description \"Integer only\" } }\n"
            "pcm.broken { type hw card 99 hint { show on description \"No such card\" } }\n"
            "pcm.jack { type jack playback_ports { 0 \"system:playback_1\" 1 \"system:playback_2\" }\n"
            " hint { show on description \"JACK server\" } }\n" + extra;
        WriteFileBytes(path_, text);
        const char* previous = std::getenv("ALSA_CONFIG_PATH");
        if (previous != nullptr) saved_ = previous;
        hadPrevious_ = previous != nullptr;
        setenv("ALSA_CONFIG_PATH", path_.c_str(), 1);
        snd_config_update_free_global();
    }
    ~AlsaConfig() {
        snd_config_update_free_global();
        if (hadPrevious_)
            setenv("ALSA_CONFIG_PATH", saved_.c_str(), 1);
        else
            unsetenv("ALSA_CONFIG_PATH");
    }
    AlsaConfig(const AlsaConfig&) = delete;
    AlsaConfig& operator=(const AlsaConfig&) = delete;

    std::string CapturePath() const { return folder_ + "/capture.raw"; }

private:
    std::string folder_;
    std::string path_;
    std::string saved_;
    bool hadPrevious_ = false;
};

}  // namespace qrtn::test
