#pragma once
// Seeded random mixes for property tests: a valid train of 2 to 12 analysed tracks with their
// own tempos, durations, drops, keys, split clips, automation nodes, locked pairs and chains.
// Same seed, same mix, on every platform (the generator draws its own numbers).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "model/MixModel.h"
#include "support/MixBuilder.h"

namespace qrtn::test {

// SplitMix64, with the few draws the tests need.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}

    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // In [lo, hi].
    std::int32_t Int(std::int32_t lo, std::int32_t hi) {
        const auto span = static_cast<std::uint64_t>(static_cast<std::int64_t>(hi) - lo + 1);
        return static_cast<std::int32_t>(lo + static_cast<std::int64_t>(Next() % span));
    }
    // In [lo, hi).
    float Real(float lo, float hi) {
        const double u = static_cast<double>(Next() >> 11) / 9007199254740992.0;
        return static_cast<float>(lo + (hi - lo) * u);
    }
    bool Chance(double p) { return static_cast<double>(Next() >> 11) / 9007199254740992.0 < p; }
    template <typename T>
    const T& Pick(const std::vector<T>& v) {
        return v[static_cast<std::size_t>(Int(0, static_cast<std::int32_t>(v.size()) - 1))];
    }

private:
    std::uint64_t state_;
};

namespace random_mix_detail {

inline std::string RandomKey(Rng& rng) {
    static const std::vector<std::string> notes = {"Am", "C", "F#m", "Bb", "Ebm", "G", "xyz"};
    switch (rng.Int(0, 5)) {
        case 0:
            return "";
        case 1:
            return rng.Pick(notes);
        default:
            return std::to_string(rng.Int(1, 12)) + (rng.Chance(0.5) ? "A" : "B");
    }
}

inline std::vector<NodeDesc> RandomNodes(Rng& rng, float duration, std::int32_t count) {
    std::vector<NodeDesc> nodes;
    for (std::int32_t k = 0; k < count; ++k) {
        nodes.push_back({rng.Real(0.0f, duration), rng.Chance(0.2) ? 0.0f : rng.Real(0.0f, 1.0f),
                         rng.Int(0, 2)});
    }
    std::sort(nodes.begin(), nodes.end(), [](const NodeDesc& a, const NodeDesc& b) { return a.time < b.time; });
    return nodes;
}

}  // namespace random_mix_detail

// What a random mix was made of, for failure messages.
struct RandomMixInfo {
    std::int32_t trackCount = 0;
    std::int32_t doubleDrops = 0;
    std::int32_t lockedPairs = 0;
    std::int32_t splitTracks = 0;
    std::int32_t pendingTracks = 0;
};

// A full analysis result for a track of the given duration: tempo, grid phase, key, drop
// sections on the track's own bar grid (none, one near the start, or also one near the end).
struct RandomAnalysis {
    float bpm = 174.0f;
    float firstBeat = 0.0f;
    std::string key;
    std::vector<float> drops;
};

inline RandomAnalysis DrawAnalysis(Rng& rng, float master, float duration) {
    RandomAnalysis a;
    a.bpm = rng.Chance(0.5) ? master : rng.Real(165.0f, 180.0f);
    a.firstBeat = rng.Chance(0.5) ? 0.0f : rng.Real(0.0f, 0.4f);
    a.key = random_mix_detail::RandomKey(rng);
    const float trackBar = 240.0f / a.bpm;
    // Hostile lengths reach here too: the bar count is capped before it becomes an int.
    const float span = (duration - a.firstBeat) / trackBar;
    const auto bars = static_cast<std::int32_t>(std::isfinite(span) ? std::clamp(span, 0.0f, 1.0e6f) : 0.0f);
    const std::int32_t dropChoice = rng.Int(0, 2);
    if (dropChoice >= 1 && bars > 48) a.drops.push_back(a.firstBeat + 32 * trackBar);
    if (dropChoice >= 2 && bars > 96) a.drops.push_back(a.firstBeat + static_cast<float>((bars - 24) / 8 * 8) * trackBar);
    return a;
}

// What the analysis of a track stores in it: tempo, key, uniform grid, drops and drop sections,
// analysed and no longer pending. Placement is left to the positioning job.
inline void ApplyAnalysis(MixTrack& t, const RandomAnalysis& a) {
    const float bar = 240.0f / a.bpm;
    t.bpm = a.bpm;
    t.key = a.key;
    t.beatGrid = TrackAnalysis{};
    t.beatGrid.bpm = a.bpm;
    t.beatGrid.firstBeatTime = a.firstBeat;
    t.beatGrid.GenerateUniform(t.duration, 4);
    std::int32_t number = 1;
    for (float d : a.drops) {
        t.beatGrid.drops.push_back({d, 1.0f, static_cast<std::int32_t>((d - a.firstBeat) / bar)});
        TrackSection s;
        s.startTime = d;
        s.endTime = d + 16 * bar;
        s.type = kSectionDrop;
        s.sectionNumber = number++;
        s.startBar = static_cast<std::int32_t>((d - a.firstBeat) / bar);
        t.beatGrid.sections.push_back(s);
    }
    t.analyzed = true;
    t.analysisPending = false;
    t.analysisProgress = 1.0f;
}

// Builds a random train into an empty model and leaves no undo history. The mix is meant to be
// valid (no blocking invariant violation); the caller checks, and may draw again.
inline RandomMixInfo BuildRandomMix(MixModel& m, Rng& rng) {
    using namespace random_mix_detail;
    RandomMixInfo info;
    const bool savedUndo = m.suppressUndo;
    const float master = rng.Pick(std::vector<float>{174.0f, 174.0f, 172.0f, 175.0f});
    MixBuilder builder(m);
    builder.MasterBpm(master);
    const float B = 240.0f / master;  // timeline bar
    const std::int32_t n = rng.Int(2, 12);
    info.trackCount = n;

    float phase = 0.0f;  // master grid phase, set by the first track
    for (std::int32_t i = 0; i < n; ++i) {
        TrackDesc d;
        d.duration = rng.Real(150.0f, 420.0f);
        // Now and then a track still waiting for its analysis: not placed, no clips.
        if (i > 0 && rng.Chance(0.12)) {
            ++info.pendingTracks;
            d.bpm = 0.0f;
            d.key = "...";
            d.noItems = true;
            builder.Track(d);
            MixTrack& t = m.doc.tracks.back();
            t.isPositioned = false;
            t.analysisPending = true;
            t.startTime = -1.0f;
            continue;
        }
        const RandomAnalysis a = DrawAnalysis(rng, master, d.duration);
        d.bpm = a.bpm;
        d.firstBeat = a.firstBeat;
        d.key = a.key;
        const float ratio = master / d.bpm;
        const float trackBar = 240.0f / d.bpm;
        const std::vector<float>& dropTimes = a.drops;
        for (float t : dropTimes) {
            d.drops.push_back(t);
            d.sections.push_back({t, t + 16 * trackBar, kSectionDrop});
        }

        // Where the body starts: the head at 0; a double drop where both tracks have their drops,
        // else the 32-bar weld before the previous placed track's end, on the master grid.
        const float trackPhase = d.firstBeat / ratio;
        const MixTrack* prevPtr = nullptr;
        for (auto it = m.doc.tracks.rbegin(); it != m.doc.tracks.rend(); ++it) {
            if (it->IsPlaced()) {
                prevPtr = &*it;
                break;
            }
        }
        if (prevPtr == nullptr) {
            d.start = 0.0f;
            phase = trackPhase;
        } else {
            const MixTrack& prev = *prevPtr;
            const float prevRatio = master / prev.bpm;
            const float prevEnd = prev.startTime + prev.duration / prevRatio;
            const bool prevTwoDrops = prev.beatGrid.sections.size() >= 2;
            float start = 0.0f;
            bool dd = false;
            if (prevTwoDrops && !dropTimes.empty()) {
                start = prev.startTime + prev.beatGrid.sections[1].startTime / prevRatio - dropTimes.front() / ratio;
                const float end = start + d.duration / ratio;
                dd = start > prev.startTime + 8 * B && end > prevEnd + 8 * B;
            }
            if (dd) {
                ++info.doubleDrops;
            } else {
                const float k = std::round((prevEnd - 32 * B - phase + trackPhase) / B);
                start = k * B + phase - trackPhase;
            }
            d.start = start;
        }

        // Split clips: contiguous pieces, or two pieces with a gap between.
        if (rng.Chance(0.3)) {
            ++info.splitTracks;
            const float body = d.duration / ratio;
            const float cut1 = std::round(rng.Real(0.3f, 0.5f) * body / B) * B;
            const bool gap = rng.Chance(0.5);
            const float cut2 = gap ? cut1 + 4 * B : cut1;
            const std::int32_t group = rng.Chance(0.3) ? 100 + i : -1;
            d.items.push_back({d.start, cut1, 0.0f, false, group});
            d.items.push_back({d.start + cut2, body - cut2, cut2 * ratio, rng.Chance(0.1), group});
        }
        if (rng.Chance(0.6)) d.volume = RandomNodes(rng, d.duration, rng.Int(1, 6));
        if (rng.Chance(0.3)) d.lowEQ = RandomNodes(rng, d.duration, rng.Int(1, 4));
        builder.Track(d);
        MixTrack& t = m.doc.tracks.back();
        t.deckColor = static_cast<std::uint32_t>(rng.Int(0, 0xFFFFFF));
        if (rng.Chance(0.2)) t.trackGainDb = rng.Real(-6.0f, 6.0f);
        if (rng.Chance(0.7)) {
            TrackLoudness& l = t.loudness;
            l.hasLoudness = true;
            l.version = rng.Chance(0.15) ? 1 : 2;
            l.integratedLufs = rng.Real(-20.0f, -4.0f);
            l.activeLufs = l.integratedLufs + rng.Real(0.0f, 2.0f);
            l.dropLufsValid = rng.Chance(0.6);
            l.dropLufs = l.activeLufs + rng.Real(0.0f, 2.0f);
            l.shortTermMaxLufs = l.dropLufs + 1.0f;
            l.momentaryMaxLufs = l.dropLufs + 2.0f;
            l.truePeakDbTp = rng.Real(-6.0f, 1.0f);
            l.samplePeakDb = l.truePeakDbTp - 0.3f;
        }
        t.loudnessAutoEnabled = !rng.Chance(0.1);
    }
    m.doc.normalizeMixEnabled = rng.Chance(0.5);
    m.doc.normalizeMeasureMode = static_cast<std::uint8_t>(rng.Int(0, 3));
    m.doc.normalizePeakSafe = rng.Chance(0.5);
    m.NotifyChanged();

    // Locks and chains go through the model's own edits; their undo entries are dropped below.
    m.GetTransitions();
    for (std::int32_t k = 0; k + 1 < n; ++k) {
        if (!rng.Chance(0.3)) continue;
        if (m.GetTransition(k) == nullptr) continue;
        m.ToggleTransitionLock(k);
        ++info.lockedPairs;
    }
    for (std::int32_t i = 0; i < n; ++i) {
        if (m.GetLinkedRunRange(i).first == i && rng.Chance(0.5)) m.SetChainName(i, "Chain " + std::to_string(i));
    }
    if (rng.Chance(0.2)) m.SetFirstTrackLocked(true);
    if (rng.Chance(0.2)) m.SetLastTrackLocked(true);
    m.SetSelectedIndex(rng.Int(-1, n - 1));
    m.GetTransitions();
    m.ClearUndoHistory();
    m.suppressUndo = savedUndo;
    return info;
}

}  // namespace qrtn::test
