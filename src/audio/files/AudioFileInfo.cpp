/*
 * Answers questions about an audio file from its format information and its name, and folds
 * detected tempos. The duration functions divide the reader's frame count by its rate; two of them
 * share DurationFrom and differ only in the query passed to it. The name and tempo functions work
 * on their arguments alone.
 */
#include "audio/files/AudioFileInfo.h"

#include <cmath>
#include <cstdio>

#include "audio/files/AudioFileReader.h"
#include "core/FileIdentity.h"
#include "core/Log.h"
#include "core/Text.h"

namespace qrtn {

float QueryAudioFileInfo(const std::string& path, int32_t& sampleRate, int32_t& channels) {
    uint64_t frames = 0;
    if (!GetFileInfo(path, sampleRate, channels, frames)) {
        Log(kLogError, "Failed to get audio file info: " + path);
        // The query may have filled in a rate and channels before it failed, so both are cleared
        // again.
        sampleRate = 0;
        channels = 0;
        return 0.0f;
    }
    const float duration = frames == 0 ? 0.0f : static_cast<float>(frames) / static_cast<float>(sampleRate);
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%f", static_cast<double>(duration));
    Log(kLogInfo, "Audio file info: " + path + " - Duration: " + seconds + "s, SR: " + std::to_string(sampleRate) +
                      ", Channels: " + std::to_string(channels));
    return duration;
}

namespace {

using FileInfoQuery = bool (*)(const std::string&, int32_t&, int32_t&, uint64_t&);

bool DurationFrom(FileInfoQuery query, const std::string& path, float& duration, int32_t& sampleRate,
                  int32_t& channels) {
    int32_t rate = 0;
    int32_t count = 0;
    uint64_t frames = 0;
    // Reads into locals, so the caller's variables stay untouched on failure. The frames test
    // matters because the query also succeeds for a WAV or FLAC file with no audio.
    if (!query(path, rate, count, frames) || rate <= 0 || count <= 0 || frames == 0) return false;
    sampleRate = rate;
    channels = count;
    duration = static_cast<float>(frames) / static_cast<float>(rate);
    return true;
}

}  // namespace

bool GetAudioDuration(const std::string& path, float& duration, int32_t& sampleRate, int32_t& channels) {
    return DurationFrom(&GetFileInfo, path, duration, sampleRate, channels);
}

bool GetListingAudioDuration(const std::string& path, float& duration, int32_t& sampleRate, int32_t& channels) {
    return DurationFrom(&GetListingFileInfo, path, duration, sampleRate, channels);
}

std::string FileNameFromPath(const std::string& path) { return std::string(SlashFileNameView(LocalPathForm(path))); }

void ParseArtistTitle(const std::string& fileName, std::string& artist, std::string& title) {
    std::string stem = fileName;
    const size_t dot = stem.rfind('.');
    if (dot != std::string::npos) stem.resize(dot);
    // The first separator decides: "A - B - C.mp3" gives artist "A" and title "B - C".
    const size_t separator = stem.find(" - ");
    if (separator != std::string::npos) {
        artist = stem.substr(0, separator);
        title = stem.substr(separator + 3);
    } else {
        artist = "Unknown Artist";
        title = stem;
    }
}

float FoldTempoIntoRange(const TempoFoldRange& range, float bpm) {
    // Not finite would never fold (infinity halves to itself).
    if (!(bpm > 0.0f) || !std::isfinite(bpm)) return 0.0f;
    while (bpm < 60.0f) bpm *= 2.0f;
    while (bpm > 300.0f) bpm *= 0.5f;
    // By here the tempo lies in [60, 300]: 45 became 90, and 320 became 160.
    if (!range.useRange) return bpm;
    // The order is the preference, as the first fit wins. For 150 and a range of 95 to 110, the
    // candidates 150, 300, 75, 225 and 450 fail and 100.005 is returned. When none fits, the
    // folded tempo comes back although it lies outside the range.
    for (const float multiplier : {1.0f, 2.0f, 0.5f, 1.5f, 3.0f, 0.6667f}) {
        const float candidate = bpm * multiplier;
        if (candidate >= range.minBpm && candidate <= range.maxBpm) return candidate;
    }
    return bpm;
}

}  // namespace qrtn
