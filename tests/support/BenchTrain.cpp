#include "support/BenchMix.h"

#include <string>
#include <utility>

namespace qrtn::bench {

AutomationCurve RandomCurve(std::mt19937& rng, int nodes, float duration) {
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    AutomationCurve c;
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
    const int sections = std::uniform_int_distribution<int>(4, 8)(rng);
    for (int s = 0; s < sections; ++s) {
        TrackSection section;
        section.startTime = 40.0f * static_cast<float>(s);
        section.endTime = section.startTime + 40.0f;
        section.type = 1 + s % 3;
        t.beatGrid.sections.push_back(section);
    }
    t.beatGrid.drops.push_back({60.0f, 1.0f, 43});
    t.beatGrid.drops.push_back({200.0f, 1.0f, 145});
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
    constexpr float kBar = 240.0f / 174.0f;
    std::mt19937 rng(seed);
    for (int i = 0; i < count; ++i) {
        MixTrack t = MakeBenchTrack(i, rng);
        t.isPositioned = true;
        t.startTime = static_cast<float>(i) * 186.0f * kBar;
        const float duration = t.duration;
        m.doc.tracks.push_back(std::move(t));
        const int clips = clipsPerTrack > 0 ? clipsPerTrack : std::uniform_int_distribution<int>(1, 3)(rng);
        const float piece = duration / static_cast<float>(clips);
        for (int c = 0; c < clips; ++c) {
            TrackItem item;
            item.id = m.doc.nextItemId++;
            item.trackIndex = i;
            item.offsetInTrack = piece * static_cast<float>(c);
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
        item.length = piece - gap;
        m.AppendItem(item);
        ids.push_back(item.id);
    }
    m.InvalidateTransitions();
    m.GetTransitions();
    m.ClearUndoHistory();
    return ids;
}

}  // namespace qrtn::bench
