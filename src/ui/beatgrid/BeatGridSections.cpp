// The editor's section edits: new section starts, drops with their breakdowns, and the boundary
// delete, drag and quantise.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "analysis/CueGenerator.h"
#include "core/Log.h"
#include "model/MixModel.h"
#include "ui/beatgrid/BeatGridEditor.h"

namespace qrtn {
namespace {

// With this many drops DropNumberAt returns 0 inside and after the last one, so SetDrop adds none
// there.
constexpr std::int32_t kMaxDrops = 5;

// The default tempo stands in for a missing one, so the divisions by the tempo stay finite.
double GridBpm(const MixTrack& track) { return track.beatGrid.bpm > 0.0f ? track.beatGrid.bpm : kDefaultBpm; }
// A bar of four beats in seconds, 4 * 60 / BPM: 2 s at 120 and 1.875 s at 128.
double BarOf(const MixTrack& track) { return 240.0 / GridBpm(track); }
// The shortest section: 2 bars, or 2 seconds where the grid has no tempo.
double MinSectionOf(const MixTrack& track) { return track.beatGrid.bpm > 0.0f ? 2.0 * BarOf(track) : 2.0; }
double SnapBar(double t, const MixTrack& track) {
    return MixModel::SnapTimeToBar(static_cast<float>(t), track.beatGrid);
}

// The number is only a placeholder until RenumberSections sets it.
TrackSection NewSection(std::int32_t type, double start, double end) {
    TrackSection s;
    s.type = type;
    s.startTime = static_cast<float>(start);
    s.endTime = static_cast<float>(end);
    s.sectionNumber = 0;
    return s;
}

void StableSortByStart(std::vector<TrackSection>& sections) {
    std::stable_sort(sections.begin(), sections.end(),
                     [](const TrackSection& a, const TrackSection& b) { return a.startTime < b.startTime; });
}

// The drop with the latest start (the later of equal starts in list order); -1 without drops.
std::int32_t LastDropIndex(const std::vector<TrackSection>& sections) {
    std::int32_t last = -1;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (sections[i].type != kSectionDrop) continue;
        if (last < 0 || sections[i].startTime >= sections[static_cast<std::size_t>(last)].startTime) {
            last = static_cast<std::int32_t>(i);
        }
    }
    return last;
}

}  // namespace

// Puts the sections in time order, then counts drops and breakdowns separately: intro, drop,
// breakdown, drop become 1, 1, 1, 2. Other types keep the number they have. The sort works in
// place, so indices taken before may no longer fit.
void BeatGridEditor::RenumberSections(MixTrack& track) const {
    std::vector<TrackSection>& sections = track.beatGrid.sections.mutate();
    StableSortByStart(sections);
    std::int32_t drops = 0;
    std::int32_t breakdowns = 0;
    const double bar = 240.0 / static_cast<double>(track.beatGrid.bpm);
    const double origin = static_cast<double>(track.beatGrid.firstBeatTime) + track.beatGrid.gridOffset;
    for (TrackSection& s : sections) {
        if (s.type == kSectionIntro) s.sectionNumber = 1;
        if (s.type == kSectionDrop) s.sectionNumber = ++drops;
        if (s.type == kSectionBreakdown) s.sectionNumber = ++breakdowns;
        // Counted from the grid origin and cut towards zero. At 120 BPM with the origin at 0.5, a
        // start at 32.5 is bar 16, and a start half a bar before the origin is bar 0, not -1.
        if (track.beatGrid.bpm > 0.0f) s.startBar = static_cast<std::int32_t>(std::trunc((s.startTime - origin) / bar));
    }
}

// Takes the first drop in list order, which is the earliest as long as the list is sorted. The -1
// for no drop differs from any real start, so gaining or losing the only drop counts as a move.
double BeatGridEditor::FirstDropTime(const MixTrack& track) {
    for (const TrackSection& s : track.beatGrid.sections) {
        if (s.type == kSectionDrop) return s.startTime;
    }
    return -1.0;
}

// The caller must read the old time before it changes the sections, because only the new one can
// be found here.
void BeatGridEditor::RegenerateAutoCuesIfFirstDropMoved(double oldFirstDrop) {
    const MixTrack* track = ShownTrack();
    if (track == nullptr) return;
    // One automatic cue the user has not touched is enough. Without any, the cues are the user's
    // own and stay as they are.
    const bool hasAutomatic = std::any_of(track->cueMarkers.begin(), track->cueMarkers.end(), [](const TrackCue& c) {
        return c.source == kCueSourceAuto && !c.userEdited;
    });
    if (!hasAutomatic || !(std::fabs(FirstDropTime(*track) - oldFirstDrop) >= 1e-4)) return;
    CueGenerator::Regenerate(*model, shownIndex);
    StoreCues(*ShownTrack());
}

// Starts a section of the given type at the bar nearest the anchor. Depending on the room around
// it, this splits a section, retypes one, or fills the space before the first or after the last.
void BeatGridEditor::SetSectionStart(std::int32_t type) {
    const MixTrack* track = ShownTrack();
    const double anchor = Anchor();
    if (track == nullptr || !std::isfinite(anchor)) return;
    const double minLen = MinSectionOf(*track);
    const double duration = track->duration;
    // Keeps room for a shortest section on both sides. At 120 BPM that is 4 s, so in a track of
    // 180 s the start must be at least 4 and below 176.
    const double T = std::max(minLen, SnapBar(anchor, *track));
    if (T >= duration - minLen) return;

    Snapshot("Set Section Boundary", true);
    MixTrack* t = ShownTrack();
    std::vector<TrackSection>& sections = t->beatGrid.sections.mutate();
    if (sections.empty()) {
        sections.push_back(NewSection(kSectionIntro, 0.0, T));
        sections.push_back(NewSection(type, T, duration));
    } else {
        std::int32_t si = t->beatGrid.SectionIndexAt(T);
        // The probes 10 ms to either side find a section when the start falls exactly on an edge
        // or into a rounding gap between two.
        if (si < 0) si = t->beatGrid.SectionIndexAt(T + 0.01);
        if (si < 0) si = t->beatGrid.SectionIndexAt(T - 0.01);
        if (si >= 0) {
            const auto s = static_cast<std::size_t>(si);
            // Retyping to the type a section already has changes nothing more.
            const auto retype = [&sections, type](std::size_t k) {
                if (sections[k].type == type) return false;
                sections[k].type = type;
                return true;
            };
            // Too close to the section's start for a split, so the whole section changes type. In
            // a section from 32 to 64 with a minimum of 4, a start at 34 retypes all of it.
            if (T < sections[s].startTime + minLen) {
                if (!retype(s)) return;
            } else if (sections[s].endTime >= T + minLen) {
                // Room on both sides: in the same section a start at 48 leaves 32 to 48 as it was
                // and makes 48 to 64 the new type.
                const double oldEnd = sections[s].endTime;
                sections[s].endTime = static_cast<float>(T);
                sections.insert(sections.begin() + static_cast<std::ptrdiff_t>(s) + 1, NewSection(type, T, oldEnd));
            } else if (s + 1 == sections.size()) {
                return;
            } else if (!retype(s + 1)) {
                return;
            }
        } else if (T >= sections.back().endTime) {
            // Begins at the end of the last section and not at the snapped start, so no gap opens
            // between them.
            sections.push_back(NewSection(type, sections.back().endTime, duration));
        } else if (T < sections.front().startTime) {
            sections.insert(sections.begin(), NewSection(type, 0.0, sections.front().startTime));
        }
    }
    // Joins neighbours of equal type. The position does not advance after a join, so a run of
    // three or more folds into one section.
    for (std::size_t k = 0; k + 1 < sections.size();) {
        if (sections[k].type == sections[k + 1].type) {
            sections[k].endTime = sections[k + 1].endTime;
            sections.erase(sections.begin() + static_cast<std::ptrdiff_t>(k) + 1);
        } else {
            ++k;
        }
    }
    RenumberSections(*t);
    t->userVerified = true;
    WriteAnalysis(*t, true, true);
    recalcDdNeeded = true;
    FinishAnalysisEdit();
}

// Gives the number a drop at this time would get, or 0 where none may go. With drops at 60 to 90
// and 120 to 150, time 20 gives 1, 70 gives 0, 100 gives 2, and both 130 and 160 give 3, or 0 if
// the limit is below 3.
std::int32_t BeatGridEditor::DropNumberAt(double time, std::int32_t limit) const {
    const MixTrack* track = ShownTrack();
    if (track == nullptr) return 0;
    std::vector<TrackSection> drops;
    for (const TrackSection& s : track->beatGrid.sections) {
        if (s.type == kSectionDrop) drops.push_back(s);
    }
    // Sorts a copy, so the track's own section list keeps its order.
    StableSortByStart(drops);
    const auto n = static_cast<std::int32_t>(drops.size());
    if (n == 0) return limit > 0 ? 1 : 0;
    std::int32_t containing = -1;
    std::int32_t following = -1;
    for (std::int32_t i = 0; i < n; ++i) {
        const TrackSection& d = drops[static_cast<std::size_t>(i)];
        // The end is exclusive, so a time at the shared edge of two drops belongs to the later
        // one.
        if (d.startTime <= time && time < d.endTime) containing = i;
        if (following < 0 && d.startTime > time) following = i;
    }
    // Only the last drop may be split by a new one; inside an earlier drop the answer is 0.
    if (containing >= 0 && containing != n - 1) return 0;
    if (containing == n - 1 || following < 0) return n + 1 > limit ? 0 : n + 1;
    return following + 1;
}

// Handles a new drop inside or after the last one, with a breakdown ahead of it where there is a
// gap. The other cases go to SetSectionStart.
void BeatGridEditor::SetDrop() {
    const MixTrack* track = ShownTrack();
    const double anchor = Anchor();
    if (track == nullptr || !std::isfinite(anchor)) return;
    const double bar = BarOf(*track);
    const std::int32_t dropCount =
        static_cast<std::int32_t>(std::count_if(track->beatGrid.sections.begin(), track->beatGrid.sections.end(),
                                                [](const TrackSection& s) { return s.type == kSectionDrop; }));
    const std::int32_t v = DropNumberAt(anchor, kMaxDrops);
    if (v == 0) return;
    // True for the first drop of a track and for one placed before an existing drop.
    if (dropCount == 0 || v != dropCount + 1) {
        SetSectionStart(kSectionDrop);
        return;
    }
    const double duration = track->duration;
    const std::vector<TrackSection>& current = track->beatGrid.sections;
    const TrackSection& last = current[static_cast<std::size_t>(LastDropIndex(current))];
    const double D = SnapBar(anchor, *track);
    const double B = last.startTime;
    const double C = last.endTime;
    const bool inside = B <= D && D < C;
    std::int32_t holder = track->beatGrid.SectionIndexAt(D);
    if (holder < 0) holder = track->beatGrid.SectionIndexAt(D + 0.01);
    // The new drop runs to the end of the section it falls in, or to the end of the track when no
    // section holds it.
    double E = holder >= 0 ? static_cast<double>(current[static_cast<std::size_t>(holder)].endTime) : duration;
    if (D >= E) E = duration;
    double G = C;
    if (inside) {
        // The old drop keeps at least 2 bars and the breakdown takes up to 8. With 2 s bars and a
        // last drop from 60 to 124, a new drop at 100 puts the breakdown at 84, one at 70 puts it
        // at 64, and one at 62 is refused.
        const double G0 = std::max(B + 2.0 * bar, D - 8.0 * bar);
        if (D <= G0) {
            Log(kLogWarn, "SetDrop" + std::to_string(v) + ": not enough room to split last drop");
            return;
        }
        G = SnapBar(G0, *track);
    }
    // Decides only the wording of the log line.
    const bool withBreakdown = D - G >= 2.0 * bar;

    Snapshot(("Set Drop " + std::to_string(v)).c_str(), true);
    MixTrack* t = ShownTrack();
    std::vector<TrackSection>& sections = t->beatGrid.sections.mutate();
    StableSortByStart(sections);
    // Looked up again because the sort may have moved it. The stable sort and the rule for equal
    // starts lead to the same drop as before.
    auto lastIndex = static_cast<std::size_t>(LastDropIndex(sections));
    const double removeFrom = inside ? G : C;
    // Runs backwards so that erasing does not shift entries still to be visited, and stops above
    // the last drop so its index stays valid. What goes are the sections starting in the stretch
    // the breakdown and the new drop will cover.
    for (std::size_t k = sections.size(); k-- > lastIndex + 1;) {
        if (sections[k].startTime >= removeFrom && sections[k].startTime < E) {
            sections.erase(sections.begin() + static_cast<std::ptrdiff_t>(k));
        }
    }
    if (inside) sections[lastIndex].endTime = static_cast<float>(G);
    // Inserting into the vector invalidates this iterator, so the breakdown's insertion hands back
    // a fresh one, moved on by one to place the drop behind it.
    auto at = sections.begin() + static_cast<std::ptrdiff_t>(lastIndex) + 1;
    // A breakdown fills the gap before the new drop even when it is too short to count as one.
    if (D > G) at = sections.insert(at, NewSection(kSectionBreakdown, G, D)) + 1;
    sections.insert(at, NewSection(kSectionDrop, D, E));
    RenumberSections(*t);
    recalcDdNeeded = true;
    t->userVerified = true;
    WriteAnalysis(*t, true, true);
    model->NotifyChanged();
    char at6[64];
    std::snprintf(at6, sizeof at6, "%.6f", D);
    Log(kLogInfo, "Set Drop " + std::to_string(v) + " at " + at6 + "s" +
                      (withBreakdown ? " (with breakdown)" : " (no breakdown)"));
    if (onChange) onChange(true);
}

// The index names the boundary between a section and the one before it, which is why 0 is refused.
void BeatGridEditor::DeleteSectionBoundary(std::int32_t index) {
    const MixTrack* track = ShownTrack();
    if (track == nullptr || index < 1 || static_cast<std::size_t>(index) >= track->beatGrid.sections.size()) return;
    Snapshot("Delete Section Boundary", true);
    MixTrack* t = ShownTrack();
    const double oldFirstDrop = FirstDropTime(*t);
    std::vector<TrackSection>& sections = t->beatGrid.sections.mutate();
    const auto i = static_cast<std::size_t>(index);
    // The earlier section takes over the time of the deleted one and keeps its own type, so no gap
    // is left.
    sections[i - 1].endTime = sections[i].endTime;
    sections.erase(sections.begin() + static_cast<std::ptrdiff_t>(i));
    RenumberSections(*t);
    t->userVerified = true;
    WriteAnalysis(*t, true, true);
    RegenerateAutoCuesIfFirstDropMoved(oldFirstDrop);
    recalcDdNeeded = true;
    FinishAnalysisEdit();
}

// Finds how far a boundary may move while both neighbours keep the shortest length. The index must
// be at least 1 and valid, which the callers check. With starts at 0, 32 and 64 and a minimum of
// 4, boundary 1 may lie from 4 to 60.
void BeatGridEditor::BoundaryRange(const MixTrack& track, std::int32_t index, double& lo, double& hi) const {
    const std::vector<TrackSection>& s = track.beatGrid.sections;
    const auto i = static_cast<std::size_t>(index);
    const double minLen = MinSectionOf(track);
    const double limit = i + 1 < s.size() ? s[i + 1].startTime : s[i].endTime;
    lo = s[i - 1].startTime + minLen;
    hi = limit - minLen;
}

// Writes the time to both sides of the boundary, so the sections stay joined. It checks neither
// index nor range; the callers do that, and they also set recalcDdNeeded and finish the edit.
void BeatGridEditor::MoveBoundary(std::int32_t index, double time) {
    MixTrack* t = ShownTrack();
    const double oldFirstDrop = FirstDropTime(*t);
    std::vector<TrackSection>& sections = t->beatGrid.sections.mutate();
    const auto i = static_cast<std::size_t>(index);
    sections[i - 1].endTime = static_cast<float>(time);
    sections[i].startTime = static_cast<float>(time);
    RenumberSections(*t);
    t->userVerified = true;
    WriteAnalysis(*t, true, true);
    RegenerateAutoCuesIfFirstDropMoved(oldFirstDrop);
}

void BeatGridEditor::BeginBoundaryDrag(std::int32_t index) {
    const MixTrack* track = ShownTrack();
    if (track == nullptr || index < 1 || static_cast<std::size_t>(index) >= track->beatGrid.sections.size()) return;
    // The undo state is saved at the press, while the boundary is still in its old place;
    // EndBoundaryDrag takes none of its own.
    Snapshot("Drag Section Boundary", true);
    const double start = ShownTrack()->beatGrid.sections[static_cast<std::size_t>(index)].startTime;
    boundaryDrag = {true, index, start, start};
}

// Changes only the drag state. The track itself is written once, at the release.
void BeatGridEditor::MoveBoundaryDrag(double time) {
    const MixTrack* track = ShownTrack();
    if (!boundaryDrag.active || track == nullptr || !std::isfinite(time) ||
        static_cast<std::size_t>(boundaryDrag.index) >= track->beatGrid.sections.size()) {
        return;
    }
    double lo = 0.0;
    double hi = 0.0;
    BoundaryRange(*track, boundaryDrag.index, lo, hi);
    // Where the neighbours are too short and the range is empty, the lower limit wins; std::clamp
    // must not be given such a range.
    boundaryDrag.currentTime = std::max(lo, std::min(time, hi));
}

void BeatGridEditor::EndBoundaryDrag(bool alt) {
    // Copied and cleared at once, so the drag is over whichever way the method returns.
    const BoundaryDrag drag = boundaryDrag;
    boundaryDrag = {};
    const MixTrack* track = ShownTrack();
    if (!drag.active || track == nullptr || static_cast<std::size_t>(drag.index) >= track->beatGrid.sections.size()) {
        return;
    }
    if (!(std::fabs(drag.currentTime - drag.pressTime) > 0.001)) return;
    double time = alt ? drag.currentTime : SnapBar(drag.currentTime, *track);
    double lo = 0.0;
    double hi = 0.0;
    BoundaryRange(*track, drag.index, lo, hi);
    // Clamped again because snapping can carry the time out of the range; the boundary then ends
    // at the limit, which need not be a bar line.
    time = std::max(lo, std::min(time, hi));
    MoveBoundary(drag.index, time);
    FinishAnalysisEdit();
    recalcDdNeeded = true;
}

void BeatGridEditor::QuantizeSectionBoundary(std::int32_t index) {
    boundaryDrag = {};
    const MixTrack* track = ShownTrack();
    if (track == nullptr || index < 1 || static_cast<std::size_t>(index) >= track->beatGrid.sections.size()) return;
    const double start = track->beatGrid.sections[static_cast<std::size_t>(index)].startTime;
    double time = track->beatGrid.bpm > 0.0f ? SnapBar(start, *track) : start;
    double lo = 0.0;
    double hi = 0.0;
    BoundaryRange(*track, index, lo, hi);
    time = std::max(lo, std::min(time, hi));
    // Tested on the final time, after snapping and clamping, so a boundary that would stay within
    // 1 ms of its place is not rewritten.
    if (!(std::fabs(time - start) > 0.001)) return;
    MoveBoundary(index, time);
    recalcDdNeeded = true;
    FinishAnalysisEdit();
}

}  // namespace qrtn
