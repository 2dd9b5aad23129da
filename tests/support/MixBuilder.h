#pragma once
// Builds mixes for model tests: analysed tracks with a tempo, a duration, a place on the
// timeline, drops, sections, items, automation and cues, so that a test reads as a short table.
//
//   MixModel model;
//   MixBuilder(model).MasterBpm(174)
//       .Track({.bpm = 174, .duration = 300, .start = 0, .drops = {60, 180}})
//       .Track({.bpm = 170, .duration = 240, .start = 250,
//               .items = {{.start = 250, .length = 100}, {.start = 360, .length = 50, .offset = 120}}});
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/MixModel.h"

namespace qrtn::test {

struct ItemDesc {
    float start = 0.0f;   // mix seconds
    float length = 0.0f;  // mix seconds
    float offset = 0.0f;  // track seconds
    bool muted = false;
    std::int32_t groupId = -1;
};

struct SectionDesc {
    float start = 0.0f;  // track seconds
    float end = 0.0f;
    std::int32_t type = kSectionDrop;
};

struct NodeDesc {
    float time = 0.0f;  // track seconds
    float value = 0.5f;
    std::int32_t curve = kCurveLinear;
};

struct CueDesc {
    double time = 0.0;  // track seconds
    std::int32_t hotSlot = -1;
    std::string name{};
};

struct TrackDesc {
    float bpm = 174.0f;       // the track's and its grid's tempo; 0 leaves the track unanalysed
    float duration = 240.0f;  // seconds of audio
    float start = 0.0f;       // mix seconds of the body
    float firstBeat = 0.0f;
    std::vector<float> drops{};           // track seconds
    std::vector<SectionDesc> sections{};
    // Empty: one item over the whole track (MixModel::CreateItem), unless noItems is set.
    std::vector<ItemDesc> items{};
    bool noItems = false;
    std::string key{};
    std::string path{};  // default "/music/track<N>.flac"
    std::vector<NodeDesc> volume{};  // replaces the default volume automation when not empty
    std::vector<NodeDesc> lowEQ{};
    std::vector<CueDesc> cues{};
};

class MixBuilder {
public:
    explicit MixBuilder(MixModel& model) : model_(model) {}

    MixBuilder& MasterBpm(float bpm);
    // Appends a positioned track (analysed with a uniform grid when bpm > 0) with a fresh
    // trackId, default automation and its items.
    MixBuilder& Track(const TrackDesc& desc);

    // Index of the last track added.
    std::int32_t LastIndex() const { return static_cast<std::int32_t>(model_.doc.tracks.size()) - 1; }
    MixModel& Model() { return model_; }

private:
    MixModel& model_;
};

// Defined in this header rather than in the support library: that library is linked after the
// subsystem libraries, so the model functions it calls would stay unresolved.

inline MixBuilder& MixBuilder::MasterBpm(float bpm) {
    model_.doc.masterBPM = bpm;
    return *this;
}

inline MixBuilder& MixBuilder::Track(const TrackDesc& desc) {
    const std::int32_t index = static_cast<std::int32_t>(model_.doc.tracks.size());
    MixTrack track;
    track.trackId = index + 1;
    track.filepath = desc.path.empty() ? "/music/track" + std::to_string(index + 1) + ".flac" : desc.path;
    track.bpm = desc.bpm;
    track.key = desc.key;
    track.duration = desc.duration;
    track.deckIndex = index % 4;
    track.startTime = desc.start;
    track.isPositioned = true;
    if (desc.bpm > 0.0f) {
        track.analyzed = true;
        track.analysisProgress = 1.0f;
        track.beatGrid.bpm = desc.bpm;
        track.beatGrid.firstBeatTime = desc.firstBeat;
        track.beatGrid.GenerateUniform(desc.duration, 4);
        const float bar = 240.0f / desc.bpm;
        for (float d : desc.drops) {
            track.beatGrid.drops.push_back({d, 1.0f, static_cast<std::int32_t>((d - desc.firstBeat) / bar)});
        }
        std::int32_t number = 1;
        for (const SectionDesc& s : desc.sections) {
            TrackSection section;
            section.startTime = s.start;
            section.endTime = s.end;
            section.type = s.type;
            section.sectionNumber = number++;
            section.startBar = static_cast<std::int32_t>((s.start - desc.firstBeat) / bar);
            track.beatGrid.sections.push_back(section);
        }
    }
    InitDefaultAutomation(track.automation, desc.duration);
    std::vector<AutomationNode> volume;
    for (const NodeDesc& n : desc.volume) volume.push_back({n.time, n.value, n.curve});
    if (!volume.empty()) track.automation.volume.nodes = volume;
    std::vector<AutomationNode> low;
    for (const NodeDesc& n : desc.lowEQ) low.push_back({n.time, n.value, n.curve});
    if (!low.empty()) track.automation.lowEQ.nodes = low;
    for (const CueDesc& c : desc.cues) {
        TrackCue cue;
        cue.time = c.time;
        cue.hotSlot = c.hotSlot;
        cue.name = c.name;
        track.cueMarkers.push_back(cue);
    }
    model_.doc.tracks.push_back(std::move(track));

    if (desc.noItems) return *this;
    if (desc.items.empty()) {
        model_.CreateItem(index);
        return *this;
    }
    for (const ItemDesc& s : desc.items) {
        TrackItem item;
        item.id = model_.doc.nextItemId++;
        item.trackIndex = index;
        item.startTime = s.start;
        item.length = s.length;
        item.offsetInTrack = s.offset;
        item.muted = s.muted;
        item.groupId = s.groupId;
        model_.AppendItem(item);
    }
    return *this;
}

// Drop sections of the given length (track seconds), one starting at each of the times.
inline std::vector<SectionDesc> DropSections(const std::vector<float>& starts, float length) {
    std::vector<SectionDesc> sections;
    for (float x : starts) sections.push_back({x, x + length, kSectionDrop});
    return sections;
}

// Three 300 s tracks at 174 BPM, A at 0 (drops at 40 and 200 s), B at 153 and C at 253 (drops at
// 50 and 150 s); C's first clip plays from 60 s, a copy of its intro pasted after it.
inline void PastedIntroTrain(MixModel& m) {
    MixBuilder(m)
        .MasterBpm(174)
        .Track({.duration = 300, .start = 0, .sections = DropSections({40, 200}, 10)})
        .Track({.duration = 300, .start = 153, .sections = DropSections({50, 150}, 10)})
        .Track({.duration = 300, .start = 253, .sections = DropSections({50, 150}, 10),
                .items = {{.start = 313, .length = 100, .offset = 60}, {.start = 413, .length = 60, .offset = 0}}});
}

// One section with only its type and times set.
inline TrackSection MakeSection(std::int32_t type, float start, float end) {
    TrackSection s;
    s.type = type;
    s.startTime = start;
    s.endTime = end;
    return s;
}

// At 120 BPM a master bar is exactly 2 s, so times counted in it stay exact.
inline constexpr float kBar120 = 2.0f;

// A 120 BPM track whose 8 s drop sections start at the given source seconds.
inline TrackDesc At120(float start, const std::vector<float>& drops = {}, float duration = 240.0f) {
    return {.bpm = 120.0f, .duration = duration, .start = start, .sections = DropSections(drops, 8.0f)};
}

// The start of every track, in track order.
inline std::vector<float> TrackStarts(const MixModel& m) {
    std::vector<float> out;
    for (const MixTrack& t : m.doc.tracks) out.push_back(t.startTime);
    return out;
}

// The start of every clip, in item order.
inline std::vector<float> ItemStarts(const MixModel& m) {
    std::vector<float> out;
    for (const TrackItem& i : m.doc.items) out.push_back(i.startTime);
    return out;
}

// The node list of a curve as plain (time, value, curve) triples, for readable comparisons.
inline std::vector<AutomationNode> Nodes(std::initializer_list<NodeDesc> nodes) {
    std::vector<AutomationNode> out;
    for (const NodeDesc& n : nodes) out.push_back({n.time, n.value, n.curve});
    return out;
}

// Compares a curve's nodes with a table, time to 1 ms and value to 1e-4.
inline void ExpectNodes(const AutomationCurve& curve, const std::vector<AutomationNode>& expected,
                        const std::string& what) {
    ASSERT_EQ(curve.nodes.size(), expected.size()) << what;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(curve.nodes[i].time, expected[i].time, 1e-3) << what << " node " << i;
        EXPECT_NEAR(curve.nodes[i].value, expected[i].value, 1e-4) << what << " node " << i;
    }
}

}  // namespace qrtn::test
