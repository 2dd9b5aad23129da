// The repairs that run when a project is loaded see the project file's numbers as they stand:
// a mix built from the fuzz bytes (tracks, tempos, clips, cuts, drops, modifiers, locks, with
// NaN, infinities and huge values among them) goes through the finalisation's repair steps in
// their order, each budgeted step one unit at a time. Every step must finish within its bound,
// and a mix the project reader would admit, with all times finite, must come out with finite times.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "model/MixModel.h"

namespace {

class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }

    // Mostly ordinary values, sometimes any bit pattern (NaN, infinity, huge, tiny).
    float Number(float scale) {
        const uint8_t kind = U8();
        if (kind < 16) {
            uint32_t bits = 0;
            for (int i = 0; i < 4; ++i) bits = bits << 8 | U8();
            float x = 0.0f;
            std::memcpy(&x, &bits, sizeof x);
            return x;
        }
        if (kind < 24) {
            static constexpr float kOdd[] = {0.0f, -1e9f, 1e30f, -1e30f, 262144.0f, -0.0004f,
                                             std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
            return kOdd[kind - 16];
        }
        const int16_t raw = static_cast<int16_t>(U8() << 8 | U8());
        return static_cast<float>(raw) / 32768.0f * scale;
    }

    float Tempo() {
        static constexpr float kTempos[] = {0.0f, 120.0f, 174.0f, 87.0f, 170.0f, 140.0f, -5.0f};
        const uint8_t pick = U8() % 8;
        return pick < 7 ? kTempos[pick] : Number(400.0f);
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

bool Finite(float x) { return std::isfinite(x); }

// The times a repair must never turn into NaN or infinity.
bool AllTimesFinite(const qrtn::MixModel& m) {
    for (const qrtn::MixTrack& t : m.doc.tracks) {
        if (!Finite(t.startTime) || !Finite(t.cutInTrackTime) || !Finite(t.cutOutTrackTime)) return false;
    }
    for (const qrtn::TrackItem& i : m.doc.items) {
        if (!Finite(i.startTime) || !Finite(i.length) || !Finite(i.offsetInTrack)) return false;
    }
    for (const auto& entry : m.doc.transitionModifiers) {
        const qrtn::TransitionModifier& mod = entry.second;
        if ((mod.startTimeOffset && !Finite(*mod.startTimeOffset)) || (mod.endTimeOffset && !Finite(*mod.endTimeOffset)) ||
            (mod.lockedOverlap && !Finite(*mod.lockedOverlap))) {
            return false;
        }
    }
    return true;
}

// What the project reader lets through: it skips a track whose numbers the mix cannot hold
// (a tempo of 1e30 overflows any time scaled by it), so only such mixes promise finite times.
bool InputsFinite(const qrtn::MixModel& m) {
    if (!Finite(m.doc.masterBPM)) return false;
    for (const qrtn::MixTrack& t : m.doc.tracks) {
        if (!t.HasUsableNumbers()) return false;
        for (const qrtn::TrackSection& s : t.beatGrid.sections) {
            if (!Finite(s.startTime) || !Finite(s.endTime)) return false;
        }
    }
    return AllTimesFinite(m);
}

void Build(qrtn::MixModel& m, Bytes& in) {
    m.doc.masterBPM = in.Tempo();
    const int trackCount = 1 + in.U8() % 10;
    for (int i = 0; i < trackCount; ++i) {
        qrtn::MixTrack t;
        t.trackId = (in.U8() % 16 == 0) ? 1 : i + 1;  // now and then a repeated id
        t.filepath = "/music/t" + std::to_string(i) + ".flac";
        const uint8_t flags = in.U8();
        t.analyzed = (flags & 1) == 0;
        t.isPositioned = (flags & 2) == 0;
        t.bodyUserEdited = (flags & 4) != 0;
        t.sectionsLocked = (flags & 8) != 0;
        t.bpm = in.Tempo();
        t.beatGrid.bpm = (flags & 16) != 0 ? in.Tempo() : t.bpm;
        t.beatGrid.firstBeatTime = (flags & 32) != 0 ? in.Number(2.0f) : 0.0f;
        t.duration = in.Number(600.0f);
        if ((flags & 64) == 0) t.duration = std::fabs(t.duration);
        t.startTime = in.Number(3000.0f);
        t.cutInTrackTime = (flags & 128) != 0 ? in.Number(200.0f) : qrtn::kUnsetTime;
        t.cutOutTrackTime = (flags & 128) != 0 ? in.Number(200.0f) : qrtn::kUnsetTime;
        const int drops = in.U8() % 4;
        for (int d = 0; d < drops; ++d) {
            qrtn::TrackSection s;
            s.startTime = in.Number(400.0f);
            s.endTime = s.startTime + 8.0f;
            s.type = qrtn::kSectionDrop;
            t.beatGrid.sections.push_back(s);
        }
        m.doc.tracks.push_back(std::move(t));
        const int items = in.U8() % 4;
        for (int k = 0; k < items; ++k) {
            qrtn::TrackItem item;
            item.id = m.doc.nextItemId++;
            item.trackIndex = in.U8() % 32 == 0 ? i + 40 : i;
            item.startTime = in.Number(3000.0f);
            item.length = in.Number(400.0f);
            item.offsetInTrack = in.Number(200.0f);
            m.AppendItem(item);
        }
    }
    for (int i = 1; i < trackCount; ++i) {
        const uint8_t flags = in.U8();
        if ((flags & 1) == 0) continue;
        qrtn::TransitionModifier mod;
        if ((flags & 2) != 0) mod.startTimeOffset = in.Number(60.0f);
        if ((flags & 4) != 0) mod.endTimeOffset = in.Number(60.0f);
        mod.isLocked = (flags & 8) != 0;
        mod.userEdited = (flags & 16) != 0;
        if ((flags & 32) != 0) mod.lockedOverlap = in.Number(60.0f);
        m.doc.transitionModifiers[{m.doc.tracks[static_cast<size_t>(i - 1)].trackId,
                                   m.doc.tracks[static_cast<size_t>(i)].trackId}] = mod;
    }
    m.doc.firstTrackLocked = (in.U8() & 1) != 0;
}

// Calls a budget-1 step until it reports done; more calls than the bound means a loop that
// outside data can keep running.
template <typename Step>
void RunToDone(Step&& step, int bound) {
    for (int calls = 0; !step(); ++calls) {
        if (calls > bound) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes in(data, size);
    qrtn::MixModel m;
    Build(m, in);
    const bool finiteBefore = InputsFinite(m);
    const int tracks = static_cast<int>(m.doc.tracks.size());

    const std::vector<qrtn::SavedTransitionWidth> widths = m.SnapshotTransitionOverlaps();
    qrtn::PositioningJob job;
    RunToDone([&] { return m.RecalculateAllPositionsStep(job, 1); }, 4 * tracks + 16);
    (void)m.RepairGeometry(5000.0f);
    qrtn::RecoincideAllState recoincide;
    RunToDone([&] { return m.RecoincideAllStep(recoincide, 1); }, 2 * 8 + 1);
    (void)m.RepinFirstTrackToZero();
    (void)m.ReapplySavedOverlaps(widths);
    qrtn::RepairBrokenJunctionsState repair;
    RunToDone([&] { return m.RepairBrokenJunctionsStep(repair, 1); }, 8 * (tracks + 1) + 1);
    (void)m.RepinFirstTrackToZero();

    if (finiteBefore && !AllTimesFinite(m)) __builtin_trap();
    return 0;
}
