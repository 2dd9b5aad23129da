/*
 * Collects output devices from ALSA's name hints and from JACK's socket files.
 * EnumerateAudioDevices picks the list by role; the 16-bit list and AlsaDeviceName both start from
 * ListAlsaOutputs, so an id left out there is missing from them too. Nothing is cached: a call
 * reads the hints or the socket directory again. The one lasting effect is the environment
 * variable set by PreventJackServerAutostart, which has to be in place before a PCM is opened.
 */
#include "audio/engine/AudioDevices.h"

#include <alsa/asoundlib.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "audio/engine/AudioEngine.h"
#include "core/Log.h"
#include "core/Text.h"

namespace qrtn {

namespace {

// ALSA allocates hint strings with malloc, so they go back through free, not delete.
struct FreeHint {
    void operator()(char* text) const noexcept { std::free(text); }
};
using HintText = std::unique_ptr<char, FreeHint>;

// Descriptions span lines ("card, device\nuse"); one line reads better in a list.
std::string DisplayName(const char* description, const std::string& id) {
    if (description == nullptr || *description == '\0') return id;
    std::string text = WideToUtf8(Utf8ToWide(description));
    std::string out;
    for (char c : text) {
        // A description of two lines, USB Audio and Front, comes out as "USB Audio, Front".
        if (c == '\n') {
            out += ", ";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

void PreventJackServerAutostart() {
    // The last argument lets the value replace one already in the environment; later calls do
    // nothing.
    static std::once_flag once;
    std::call_once(once, [] { setenv("JACK_NO_START_SERVER", "1", 1); });
}

std::vector<AudioDeviceInfo> ListAlsaOutputs() {
    std::vector<AudioDeviceInfo> list;
    void** hints = nullptr;
    // Card -1 asks for the PCMs of all cards. On failure the list stays empty here and still gets
    // its default entry below.
    if (snd_device_name_hint(-1, "pcm", &hints) == 0 && hints != nullptr) {
        for (void** hint = hints; *hint != nullptr; ++hint) {
            const HintText name(snd_device_name_get_hint(*hint, "NAME"));
            if (!name || *name == '\0') continue;
            const HintText direction(snd_device_name_get_hint(*hint, "IOID"));
            // ALSA gives no IOID for a PCM that works in both directions, so a null direction is
            // kept.
            if (direction && std::string_view(direction.get()) != "Output") continue;
            const std::string id = name.get();
            if (std::any_of(list.begin(), list.end(), [&](const AudioDeviceInfo& d) { return d.id == id; })) continue;
            const HintText description(snd_device_name_get_hint(*hint, "DESC"));
            list.push_back({id, DisplayName(description.get(), id), id == "default"});
        }
        snd_device_name_free_hint(hints);
    }
    // Puts the default entry first when the hints lack it, so callers never get an empty list.
    if (std::none_of(list.begin(), list.end(), [](const AudioDeviceInfo& d) { return d.isDefault; }))
        list.insert(list.begin(), AudioDeviceInfo{"default", "Default", true});
    return list;
}

std::vector<AudioDeviceInfo> ListAlsa16BitOutputs() {
    PreventJackServerAutostart();
    std::vector<AudioDeviceInfo> kept;
    for (AudioDeviceInfo& device : ListAlsaOutputs()) {
        snd_pcm_t* pcm = nullptr;
        // Non-blocking, so a PCM in use fails at once instead of waiting; it is then left out
        // unless it is the default.
        const bool opens = snd_pcm_open(&pcm, device.id.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) == 0;
        if (opens) snd_pcm_close(pcm);
        if (opens || device.isDefault) kept.push_back(std::move(device));
    }
    Log(kLogInfo, "Found " + std::to_string(kept.size()) + " available ALSA 16-bit devices");
    return kept;
}

std::vector<AudioDeviceInfo> ListJackServers(const std::string& socketDir) {
    Log(kLogInfo, "Enumerating running JACK servers (sockets only)");
    std::vector<AudioDeviceInfo> list;
    const std::string prefix = "jack_";
    const std::string suffix = "_" + std::to_string(getuid()) + "_0";
    if (DIR* dir = opendir(socketDir.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string file = entry->d_name;
            // The length test comes first: it keeps the suffix offset from wrapping below zero and
            // demands a server name of at least one character. For uid 1000, jack_default_1000_0
            // has 19 characters, 5 of prefix and 7 of suffix, which leaves "default".
            if (file.size() <= prefix.size() + suffix.size() || file.compare(0, prefix.size(), prefix) != 0 ||
                file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            struct stat info {};
            // lstat does not follow links, so a link to a socket is left out, as is an entry that
            // vanished since readdir.
            if (lstat((socketDir + "/" + file).c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
            const std::string server = file.substr(prefix.size(), file.size() - prefix.size() - suffix.size());
            list.push_back({server, WideToUtf8(Utf8ToWide(server)), false});
        }
        closedir(dir);
    }
    // readdir returns entries in no fixed order.
    std::sort(list.begin(), list.end(), [](const AudioDeviceInfo& a, const AudioDeviceInfo& b) { return a.id < b.id; });
    Log(kLogInfo, "Found " + std::to_string(list.size()) + " running JACK servers");
    return list;
}

std::string AlsaDeviceName(const std::string& id, const std::string& fallback) {
    for (const AudioDeviceInfo& device : ListAlsaOutputs())
        if (device.id == id) return device.name;
    return fallback;
}

std::vector<AudioDeviceInfo> EnumerateAudioDevices(std::int32_t api) {
    switch (api) {
        case kAudioApiAlsa:
            return ListAlsaOutputs();
        case kAudioApiJack:
            return ListJackServers();
        case kAudioApiAlsa16Bit:
            return ListAlsa16BitOutputs();
        default:
            return {};
    }
}

}  // namespace qrtn
