/*
 * Builds synthetic mixes from one seeded random generator, so the same arguments draw the same
 * sequence. BuildBenchTrain makes each track, places it a fixed number of bars after the last and
 * lays clips over its full length; BuildTrainWithACutTrack then replaces the clips of the middle
 * track. Both expect an empty mix, because clips refer to tracks by an index counted from 0.
 */
#include "support/BenchTrain.h"

#include <string>
#include <utility>
#include <vector>

namespace qrtn::bench {
namespace {

// Seconds per bar: four beats of 60 / 174 s, about 1.379 s.
constexpr float kBar = 240.0f / 174.0f;
// Each track starts this many bars after the one before: 345 s of audio overlap by 64 bars.
constexpr int kTrainStepBars = 186;
// With the step of 186 bars, a track's second drop falls on its bar 218, which is where the next
// track reaches its bar 32.
constexpr int kFirstDropBar = 32;

}  // namespace

AutomationCurve RandomCurve(std::mt19937& rng, int nodes, float duration) {
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    AutomationCurve c;
    // Dividing by nodes, not nodes - 1, keeps the last node short of the end: 10 nodes over 345 s
    // lie at 0, 34.5 and so on up to 310.5. Times rise strictly, and the shape cycles through 0, 1
    // and 2.
    for (int i = 0; i < nodes; ++i)
        c.nodes.push_back({duration * static_cast<float>(i) / static_cast<float>(nodes), value(rng), i % 3});
    return c;
}

MixTrack MakeBenchTrack(int index, std::mt19937& rng) {
    MixTrack t;
    t.trackId = index + 1;
    t.artist = "Artist " + std::to_string(index);
    t.title = "Some Title";
    t.filepath = "/home/dj/Music/" + t.artist + " - Some Title.flac";
    t.bpm = 174.0f;
    t.duration = 345.0f;  // about 1000 beats at 174 BPM
    t.analyzed = true;
    t.beatGrid.bpm = 174.0f;
    t.beatGrid.GenerateUniform(t.duration, 4);
    // Sections start on bars: an intro, the first drop at bar 32, one to five sections of other
    // kinds, and the second drop one train step (186 bars) after the first, so that each pair of
    // the train meets at its double drop.
    const int sections = std::uniform_int_distribution<int>(4, 8)(rng);
    // The intro and the two drops are the three sections not drawn here.
    const int between = sections - 3;
    std::vector<std::pair<int, std::int32_t>> starts = {{0, 1}, {kFirstDropBar, kSectionDrop}};
    for (int s = 0; s < between; ++s) {
        // Spreads the sections over the 154 bars from bar 64 to the second drop at 218. Five of
        // them start at bars 64, 94, 125, 156 and 187; multiplying before the integer division
        // keeps the spacing even, and the last start stays below 218.
        starts.emplace_back(kFirstDropBar + 32 + s * (kTrainStepBars - 32) / between, s % 2 == 0 ? 1 : 3);
    }
    starts.emplace_back(kFirstDropBar + kTrainStepBars, kSectionDrop);
    for (std::size_t s = 0; s < starts.size(); ++s) {
        TrackSection section;
        section.startTime = static_cast<float>(starts[s].first) * kBar;
        // Each section ends where the next begins and the last at the track's end, so there are no
        // gaps.
        section.endTime = s + 1 < starts.size() ? static_cast<float>(starts[s + 1].first) * kBar : t.duration;
        section.type = starts[s].second;
        section.startBar = starts[s].first;
        t.beatGrid.sections.push_back(section);
    }
    for (const int bar : {kFirstDropBar, kFirstDropBar + kTrainStepBars}) {
        t.beatGrid.drops.push_back({static_cast<float>(bar) * kBar, 1.0f, bar});
    }
    // Drawn anew for each curve, so the four curves usually differ in node count.
    auto nodes = [&rng] { return std::uniform_int_distribution<int>(10, 40)(rng); };
    t.automation.volume = RandomCurve(rng, nodes(), t.duration);
    t.automation.lowEQ = RandomCurve(rng, nodes(), t.duration);
    t.automation.midEQ = RandomCurve(rng, nodes(), t.duration);
    t.automation.highEQ = RandomCurve(rng, nodes(), t.duration);
    for (int c = 0; c < 4; ++c) {
        TrackCue cue;
        cue.time = 30.0 * c;
        cue.hotSlot = c;
        cue.name = std::string(1, static_cast<char>('A' + c));
        t.cueMarkers.push_back(cue);
    }
    return t;
}

void BuildBenchTrain(MixModel& m, int count, unsigned seed, int clipsPerTrack) {
    std::mt19937 rng(seed);
    for (int i = 0; i < count; ++i) {
        // Every track draws from the same generator, so a change in the number of draws for one
        // alters all that follow.
        MixTrack t = MakeBenchTrack(i, rng);
        t.isPositioned = true;
        t.startTime = static_cast<float>(i * kTrainStepBars) * kBar;
        // Read before t is moved into the mix.
        const float duration = t.duration;
        m.doc.tracks.push_back(std::move(t));
        // A fixed clip count skips this draw, so later tracks get other random values than in a
        // mix with random clip counts.
        const int clips = clipsPerTrack > 0 ? clipsPerTrack : std::uniform_int_distribution<int>(1, 3)(rng);
        const float piece = duration / static_cast<float>(clips);
        for (int c = 0; c < clips; ++c) {
            TrackItem item;
            item.id = m.doc.nextItemId++;
            item.trackIndex = i;
            item.offsetInTrack = piece * static_cast<float>(c);
            // The same offset is added to the track's start, so the clips play the track through
            // without a break: three clips of 345 s start at 0, 115 and 230 s into it.
            item.startTime = m.doc.tracks.back().startTime + item.offsetInTrack;
            item.length = piece;
            m.doc.items.push_back(item);
        }
    }
    m.GetTransitions();
}

std::vector<std::int32_t> BuildTrainWithACutTrack(MixModel& m, int count, int clips, float gap) {
    BuildBenchTrain(m, count);
    const auto index = static_cast<std::int32_t>(m.GetTrackCount() / 2);
    // The old clips must go first, or the new ones would lie on top of them.
    std::erase_if(m.doc.items, [index](const TrackItem& item) { return item.trackIndex == index; });
    const MixTrack& track = m.doc.tracks[static_cast<std::size_t>(index)];
    const float piece = track.duration / static_cast<float>(clips);
    std::vector<std::int32_t> ids;
    for (int c = 0; c < clips; ++c) {
        TrackItem item;
        item.id = m.doc.nextItemId++;
        item.trackIndex = index;
        item.offsetInTrack = piece * static_cast<float>(c);
        item.startTime = track.startTime + item.offsetInTrack;
        // Only the length shrinks, not the spacing: four clips with a gap of 0.5 s start every
        // 86.25 s and last 85.75 s. The gap must stay below piece, or the length is no longer
        // positive.
        item.length = piece - gap;
        m.AppendItem(item);
        ids.push_back(item.id);
    }
    // BuildBenchTrain cached transitions for the clips removed above, so they are dropped before
    // being computed again.
    m.InvalidateTransitions();
    m.GetTransitions();
    m.ClearUndoHistory();
    return ids;
}

}  // namespace qrtn::bench
