/*
 * Rebuilds one track's cue list around its first Drop section. Regenerate sets aside the cues to
 * keep, leaves out the remaining old ones, then for each distance offers AddCueIfNew a hot cue and
 * a memory cue at the same time. AddCueIfNew turns away those that would double a cue already
 * there. The list is sorted and capped before it replaces the track's own, so the model changes in
 * one step at the end.
 */
#include "analysis/CueGenerator.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/Log.h"

namespace qrtn {

namespace {

constexpr double kSameTime = 0.05;
constexpr float kBarsBefore[4] = {32.0f, 16.0f, 8.0f, 0.0f};

bool IsHot(const TrackCue& c) { return c.hotSlot >= 0; }

}  // namespace

std::uint32_t CueColorForKind(std::uint8_t kind) {
    switch (kind) {
        case kCueKindIn: return 0x00FF00;
        case kCueKindOut: return 0xFF0000;
        case kCueKindDrop: return 0xFFA500;
        case kCueKindIntro: return 0x00BFFF;
        case kCueKindBreakdown: return 0x9370DB;
        default: return 0xFFFFFF;
    }
}

void AddCueIfNew(std::vector<TrackCue>& cues, const std::vector<TrackCue>& kept, double t, std::int32_t slot,
                 const std::string& name, std::uint8_t kind) {
    // Written as a negated comparison so that a time that is not a number is refused too.
    if (!(t >= 0.0)) return;
    const auto near = [&](const TrackCue& c) { return std::fabs(c.time - t) <= kSameTime; };
    if (std::any_of(kept.begin(), kept.end(), near)) return;
    const bool hot = slot >= 0;
    // A hot and a memory cue may share a time, so new cues are compared within their own kind; a
    // kept cue blocks both kinds.
    if (std::any_of(cues.begin(), cues.end(), [&](const TrackCue& c) { return IsHot(c) == hot && near(c); })) return;
    TrackCue cue;
    cue.time = t;
    cue.hotSlot = slot;
    cue.name = name;
    cue.color = CueColorForKind(kind);
    cue.source = kCueSourceAuto;
    cue.kind = kind;
    cues.push_back(std::move(cue));
}

void CueGenerator::Regenerate(MixModel& mix, std::int32_t trackIndex) {
    MixTrack* track = mix.GetTrack(trackIndex);
    if (track == nullptr) return;
    std::vector<TrackCue> kept;
    for (const TrackCue& c : track->cueMarkers)
        if (c.source == kCueSourceManual || c.lock || c.userEdited) kept.push_back(c);
    std::set<std::int32_t> used;
    for (const TrackCue& c : kept)
        if (c.hotSlot >= 0 && c.hotSlot <= 7) used.insert(c.hotSlot);
    std::vector<TrackCue> cues = kept;

    const TrackAnalysis& grid = track->beatGrid;
    const auto drop = std::find_if(grid.sections.begin(), grid.sections.end(),
                                   [](const TrackSection& s) { return s.type == kSectionDrop; });
    // A tempo that is not a finite number would put every cue on the drop or nowhere.
    if (drop != grid.sections.end() && drop->startTime >= 0.0f && std::isfinite(drop->startTime) && grid.bpm > 0.0f &&
        std::isfinite(grid.bpm)) {
        // Four beats to the bar. At 120 BPM a bar is 2 s, so a Drop at 50 s gives -14, 18, 34 and
        // 50 s: the first is skipped and slots B, C and D are tried.
        const double bar = 60.0 / grid.bpm * 4.0;
        for (std::int32_t i = 0; i < 4; ++i) {
            const double t = drop->startTime - bar * kBarsBefore[i];
            if (t < 0.0) continue;
            const std::uint8_t kind = i == 3 ? kCueKindDrop : kCueKindCustom;
            // A kept cue in this slot suppresses the hot cue, but the memory cue is still tried.
            if (used.count(i) == 0) AddCueIfNew(cues, kept, t, i, std::string(1, static_cast<char>('A' + i)), kind);
            AddCueIfNew(cues, kept, t, -1, std::to_string(i + 1), kind);
        }
    }
    std::stable_sort(cues.begin(), cues.end(), [](const TrackCue& a, const TrackCue& b) {
        if (a.time != b.time) return a.time < b.time;
        if (IsHot(a) != IsHot(b)) return IsHot(a);
        if (a.hotSlot != b.hotSlot) return a.hotSlot < b.hotSlot;
        return a.kind < b.kind;
    });
    // Slot letters and memory numbers say how far before the drop a cue lies (C is 8 bars before,
    // D the drop), so the list is only capped at eight hot cues, not renamed in time order.
    DemoteSurplusHotCues(cues);
    track->cueMarkers = std::move(cues);
    Log(kLogDebug, "CueGenerator: track " + std::to_string(trackIndex) + " regenerated \u2014 " +
                       std::to_string(track->cueMarkers.size()) + " cues");
}

}  // namespace qrtn
