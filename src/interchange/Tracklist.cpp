/*
 * Works out when each analysed track takes over in a mix and renders the result as numbered lines.
 * Build picks a time for each track, sorts the entries and forces them apart; FormatTxt makes the
 * text, and WriteTxt stores it at the path from TxtPathFor and logs the outcome.
 */
#include "interchange/Tracklist.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "core/Log.h"
#include "core/Text.h"
#include "interchange/ExchangeFileWrite.h"
#include "interchange/ExchangeText.h"
#include "model/MixModel.h"

namespace qrtn::Tracklist {

std::vector<TracklistEntry> Build(const MixModel& model) { return Build(model.doc.tracks, model.GetTransitions()); }

std::vector<TracklistEntry> Build(const std::vector<MixTrack>& tracks, const std::vector<MixTransition>& transitions) {
    std::unordered_map<std::int32_t, float> centreOf;
    for (const MixTransition& t : transitions) {
        // The negated comparison also rejects NaN times, for which every ordering test is false.
        if (t.fromIndex < 0 || t.toIndex < 0 || !(t.endTime > t.startTime)) continue;
        const float centre = (t.startTime + t.endTime) * 0.5f;
        // emplace leaves an existing value alone, so the first transition into a track decides.
        // One from 180 to 196 seconds gives 188.
        const auto [kept, inserted] = centreOf.emplace(t.toIndex, centre);
        if (inserted) continue;
        char text[64];
        std::snprintf(text, sizeof text, "%f", static_cast<double>(kept->second));
        Log(kLogWarn, "Tracklist: multiple incoming transitions for toTrack " + std::to_string(t.toIndex) +
                          " \u2014 keeping first (center=" + text + ")");
    }
    std::vector<TracklistEntry> entries;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const MixTrack& track = tracks[i];
        // A skipped track still counts in i, because toIndex refers to places in the whole list.
        if (!track.analyzed) continue;
        TracklistEntry entry;
        if (const auto found = centreOf.find(static_cast<std::int32_t>(i)); found != centreOf.end()) {
            entry.start = found->second;
        } else {
            // Without an incoming transition the first track starts at 0, whatever its own
            // startTime says.
            entry.start = i == 0 ? 0.0f : track.startTime;
        }
        entry.name = EntryName(track);
        entries.push_back(std::move(entry));
    }
    // Stable, so that tracks with equal starts stay in mix order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const TracklistEntry& a, const TracklistEntry& b) { return a.start < b.start; });
    for (std::size_t i = 1; i < entries.size(); ++i) {
        // Each start is compared with the one already raised before it: 10, 10, 10.5 becomes 10,
        // 11, 12.
        if (entries[i - 1].start >= entries[i].start) entries[i].start = entries[i - 1].start + 1.0f;
    }
    return entries;
}

std::string FormatTxt(const std::vector<TracklistEntry>& entries) {
    std::string out = "\xEF\xBB\xBF";
    std::size_t number = 0;
    for (const TracklistEntry& entry : entries) {
        // Before the start, or no time at all: the top of the mix.
        const double start = std::isfinite(entry.start) ? std::max(0.0, static_cast<double>(entry.start)) : 0.0;
        // The cap keeps the conversion within the integer's range. Fractions are cut off: 3725.9
        // is written as 01:02:05.
        const auto t = static_cast<std::int64_t>(std::min(start, 1e12));
        char line[96];
        std::snprintf(line, sizeof line, "%02" PRId64 ":%02d:%02d %02zu. ", t / 3600, static_cast<int>((t / 60) % 60),
                      static_cast<int>(t % 60), ++number);
        out += line;
        // Entries may come from a caller other than Build, and a line break in a name would split
        // its line.
        out += CleanPlaylistText(entry.name);
        out += "\r\n";
    }
    return out;
}

bool WriteTxt(const std::string& path, const std::vector<TracklistEntry>& entries) {
    const std::string txt = TxtPathFor(path);
    platform::ReplaceFailure failure;
    if (!WriteExchangeFile(txt, FormatTxt(entries), failure)) {
        const char* what = failure.step == platform::ReplaceFailure::kOpen ? "failed to open " : "failed to write ";
        Log(kLogWarn, std::string("Tracklist .txt: ") + what + txt + " (" + SystemErrorText(failure.error) + ")");
        return false;
    }
    Log(kLogInfo, "Wrote tracklist: " + txt + " (" + std::to_string(entries.size()) + " tracks)");
    return true;
}

std::string TxtPathFor(const std::string& path) {
    // Only a dot in the last name counts, and a name that starts with one (".qrtx") is all
    // extension: filesystem paths would keep it as the stem.
    const std::size_t dot = path.rfind('.');
    const std::size_t separator = path.find_last_of("/\\");
    // In "sets.old/mix" the dot belongs to the folder, so the result is "sets.old/mix.txt".
    if (dot == std::string::npos || (separator != std::string::npos && dot < separator)) return path + ".txt";
    return path.substr(0, dot) + ".txt";
}

std::string EntryName(const MixTrack& track) {
    if (!track.artist.empty() && !track.title.empty()) return CleanPlaylistText(track.artist + " - " + track.title);
    std::string_view name = SlashFileNameView(track.filepath);
    const std::size_t dot = name.rfind('.');
    // A name whose only dot comes first is kept whole here, as cutting it would leave nothing.
    if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    return CleanPlaylistText(name);
}

}  // namespace qrtn::Tracklist
