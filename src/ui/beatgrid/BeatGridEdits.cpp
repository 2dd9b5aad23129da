// The editor's edits of key, cues, grid phase and tempo, and the double-drop recalculation.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "analysis/CueGenerator.h"
#include "core/Log.h"
#include "model/MixModel.h"
#include "ui/beatgrid/BeatGridEditor.h"

namespace qrtn {
namespace {

// In seconds. Two cues of the same kind, hot or memory, no further apart than this count as one
// spot: AddCue and DragCue drop the cue already there, and AddHotCueForKey takes the press as a
// replacement.
constexpr double kCueMergeDistance = 0.05;
// Slots run from 0 to 7, while the key numbers that AddHotCueForKey takes run from 1 to 8.
constexpr std::int32_t kMaxHotCues = 8;
// Both limits are themselves accepted; SetBpm refuses only what lies below 30 or above 300.
constexpr float kMinBpmEntry = 30.0f;
constexpr float kMaxBpmEntry = 300.0f;
// Measured from the latest shift, not from the first, so a key held for many seconds still makes
// one undo step.
constexpr std::chrono::milliseconds kShiftMergeWindow{300};
// In seconds, either way. A larger shift is refused outright, not cut down to the limit.
constexpr float kMaxGridShift = 10.0f;

// A negative slot marks a memory cue; AddCue writes -1 for it.
bool IsHot(const TrackCue& c) { return c.hotSlot >= 0; }

// The anchor clamped into the track and, with a tempo, onto its beat; NaN when not finite.
double CuePosition(double anchor, const MixTrack& track) {
    // Handed back as it came, so that the callers' finite test catches it. Positive infinity would
    // otherwise be clamped to the end of the track and pass for a real position.
    if (!std::isfinite(anchor)) return anchor;
    // A duration of zero leaves the upper side open, since there is no known end to clamp to.
    const auto clamp = [&track](double t) {
        t = std::max(t, 0.0);
        if (track.duration > 0.0f) t = std::min(t, static_cast<double>(track.duration));
        return t;
    };
    double t = clamp(anchor);
    // The snapped time is clamped a second time, so that a beat outside the track cannot become a
    // cue position.
    if (track.beatGrid.bpm > 0.0f) t = clamp(MixModel::SnapTimeToBeat(t, track.beatGrid));
    return t;
}

// Stable, so cues with equal times keep their order. An edit that sorts can change list positions:
// an index taken before it may name another cue afterwards.
void SortCues(std::vector<TrackCue>& cues) {
    std::stable_sort(cues.begin(), cues.end(), [](const TrackCue& a, const TrackCue& b) { return a.time < b.time; });
}

// The grid origin moved from one value to another, as the shorter way round one bar.
float OriginShift(double before, double after, double bar) {
    // Without a usable bar length (zero, negative or NaN) there is nothing to wrap by, and the
    // plain difference is returned.
    if (!(bar > 0.0)) return static_cast<float>(after - before);
    // fmod keeps the sign of the difference, so the remainder lies between -bar and +bar and both
    // halves need a test. With a 2 s bar and an origin going from 0.5 to 3.9, the difference 3.4
    // leaves 1.4, which is over half a bar and becomes -0.6.
    double g = std::fmod(after - before, bar);
    if (g > bar / 2.0) g -= bar;
    if (g < -bar / 2.0) g += bar;
    return static_cast<float>(g);
}

}  // namespace

void BeatGridEditor::SetKey(const std::string& key) {
    MixTrack* track = ShownTrack();
    // Choosing the key the track already has adds no undo step and does not mark the track as
    // verified.
    if (track == nullptr || track->key == key) return;
    Snapshot("Set Key", false);
    // The track is fetched again after the snapshot, so that the writes do not rest on a pointer
    // taken before it. The other edits here do the same.
    track = ShownTrack();
    track->key = key;
    track->userVerified = true;
    WriteAnalysis(*track, true, false);
    FinishAnalysisEdit();
}

// Places a cue at the anchor, snapped to its beat, in place of any cue of the same kind close by.
// A slot outside 0 to 7 gives a memory cue.
void BeatGridEditor::AddCue(std::int32_t slot) {
    MixTrack* track = ShownTrack();
    if (track == nullptr) return;
    const double t = CuePosition(Anchor(), *track);
    // Tested before the snapshot, so a refused cue leaves no undo step behind.
    if (!std::isfinite(t)) return;
    const bool hot = slot >= 0 && slot < kMaxHotCues;
    Snapshot(hot ? "Add Hot Cue" : "Add Memory Cue", false);
    track = ShownTrack();
    std::vector<TrackCue>& cues = track->cueMarkers.mutate();
    // Must run before the new cue is added, or it would remove that one too. Only the same kind
    // gives way: a memory cue at 32.00 survives a hot cue set at 32.03, but a hot cue at 32.00
    // does not.
    std::erase_if(cues,
                  [&](const TrackCue& c) { return IsHot(c) == hot && std::fabs(c.time - t) <= kCueMergeDistance; });
    TrackCue cue;
    cue.time = t;
    cue.hotSlot = hot ? slot : -1;
    cue.color = 0xFFFFFF;
    cue.source = kCueSourceManual;
    cue.kind = kCueKindCustom;
    cue.lock = true;
    // The manual source is enough to keep this cue out of the automatic ones that
    // RegenerateAutoCuesIfFirstDropMoved looks for; the flag marks later changes by DragCue or
    // QuantizeCue.
    cue.userEdited = false;
    cues.push_back(std::move(cue));
    SortCues(cues);
    WriteCues();
}

// Hot cues are numbered in time order, so key n is accepted only where exactly n - 1 hot cues lie
// before the position. The result tells whether a cue was set; a refused position also flashes.
bool BeatGridEditor::AddHotCueForKey(std::int32_t n) {
    const MixTrack* track = ShownTrack();
    if (track == nullptr || n < 1 || n > kMaxHotCues) return false;
    const double t = CuePosition(Anchor(), *track);
    if (!std::isfinite(t)) {
        Flash();
        return false;
    }
    std::int32_t before = 0;
    std::int32_t count = 0;
    bool near = false;
    for (const TrackCue& c : track->cueMarkers) {
        if (!IsHot(c)) continue;
        ++count;
        // Uses the same margin as the test for a near cue, so a cue about to be replaced is not
        // counted as lying before. With hot cues at 10, 40 and 70, a position of 40.02 has one
        // before it and takes key 2; a position of 50 has two and takes key 3.
        if (c.time < t - kCueMergeDistance) ++before;
        if (std::fabs(c.time - t) <= kCueMergeDistance) near = true;
    }
    // With all eight hot cues in use, only a press on top of an existing one passes, because
    // replacing it does not raise the count.
    if (n - 1 != before || !(near || count < kMaxHotCues)) {
        Flash();
        return false;
    }
    AddCue(n - 1);
    return true;
}

// Looks at hot and memory cues alike and has no distance limit, so a cue far from the anchor is
// deleted if it is the closest.
void BeatGridEditor::DeleteNearestCue() {
    const MixTrack* track = ShownTrack();
    if (track == nullptr || track->cueMarkers.empty()) return;
    const double anchor = Anchor();
    std::int32_t best = -1;
    double bestDistance = 0.0;
    for (std::size_t i = 0; i < track->cueMarkers.size(); ++i) {
        const double d = std::fabs(track->cueMarkers[i].time - anchor);
        // The strict comparison keeps the earlier list entry on a tie: with cues at 10 and 20 and
        // the anchor at 15, the one at 10 goes.
        if (best < 0 || d < bestDistance) {
            best = static_cast<std::int32_t>(i);
            bestDistance = d;
        }
    }
    if (best >= 0) DeleteCue(best);
}

// The index counts through the whole marker list, hot and memory cues together. Erasing keeps the
// time order, so no sort follows.
void BeatGridEditor::DeleteCue(std::int32_t index) {
    const MixTrack* track = ShownTrack();
    if (track == nullptr || index < 0 || static_cast<std::size_t>(index) >= track->cueMarkers.size()) return;
    Snapshot("Delete Cue", false);
    std::vector<TrackCue>& cues = ShownTrack()->cueMarkers.mutate();
    cues.erase(cues.begin() + index);
    WriteCues();
}

void BeatGridEditor::DeleteAllCues() {
    const MixTrack* track = ShownTrack();
    if (track == nullptr || track->cueMarkers.empty()) return;
    Snapshot("Delete All Cues", false);
    MixTrack* t = ShownTrack();
    t->cueMarkers.mutate().clear();
    StoreCues(*t);
    model->NotifyChange(MixChangeKind::TrackMarkers, shownIndex);
    if (onChange) onChange(false);
}

void BeatGridEditor::RecalcCues() {
    if (ShownTrack() == nullptr) return;
    Snapshot("Recalc Cues", false);
    // Manual and locked cues go as well; the generator starts from an empty list.
    ShownTrack()->cueMarkers.mutate().clear();
    CueGenerator::Regenerate(*model, shownIndex);
    StoreCues(*ShownTrack());
    model->NotifyChange(MixChangeKind::TrackMarkers, shownIndex);
    if (onChange) onChange(false);
}

void BeatGridEditor::DragCue(std::int32_t index, double time, bool alt) {
    const MixTrack* track = ShownTrack();
    if (track == nullptr || index < 0 || static_cast<std::size_t>(index) >= track->cueMarkers.size()) return;
    if (!std::isfinite(time)) return;
    // A copy, since the list is changed below and the old slot and time are what the dragged cue
    // is found by.
    const TrackCue pressed = track->cueMarkers[static_cast<std::size_t>(index)];
    // Compared before snapping, so a press that moves by 1 ms or less is no drag and leaves no
    // undo step.
    if (!(std::fabs(time - pressed.time) > 0.001)) return;
    // With alt held the cue stays where it was dropped, off the beat if need be.
    if (!alt && track->beatGrid.bpm > 0.0f) time = MixModel::SnapTimeToBeat(time, track->beatGrid);
    Snapshot("Drag Cue", false);
    MixTrack* t = ShownTrack();
    time = std::max(time, 0.0);
    if (t->duration > 0.0f) time = std::min(time, static_cast<double>(t->duration));
    std::vector<TrackCue>& cues = t->cueMarkers.mutate();
    // The cue is matched by kind, slot and old time, because the removal below shifts list
    // positions and makes the index unreliable.
    const auto isDragged = [&pressed](const TrackCue& c) {
        return IsHot(c) == IsHot(pressed) && c.hotSlot == pressed.hotSlot && std::fabs(c.time - pressed.time) <= 1e-9;
    };
    bool kept = false;
    // The first match is spared and every other cue of its kind near the target is removed.
    // Without that exception a short drag would delete the dragged cue itself: from 10.00 to 10.03
    // it lies within 0.05 of its own target.
    std::erase_if(cues, [&](const TrackCue& c) {
        if (!kept && isDragged(c)) {
            kept = true;
            return false;
        }
        return IsHot(c) == IsHot(pressed) && std::fabs(c.time - time) <= kCueMergeDistance;
    });
    for (TrackCue& c : cues) {
        if (!isDragged(c)) continue;
        c.time = time;
        c.source = kCueSourceManual;
        c.lock = true;
        // Takes a formerly automatic cue out of those that let a moved first drop trigger a
        // regeneration.
        c.userEdited = true;
        break;
    }
    SortCues(cues);
    WriteCues();
}

void BeatGridEditor::QuantizeCue(std::int32_t index) {
    // Cleared before any check, so a cue drag in progress ends even when nothing is quantised.
    cueDrag = {};
    const MixTrack* track = ShownTrack();
    if (track == nullptr || index < 0 || static_cast<std::size_t>(index) >= track->cueMarkers.size()) return;
    const double old = track->cueMarkers[static_cast<std::size_t>(index)].time;
    double t = track->beatGrid.bpm > 0.0f ? MixModel::SnapTimeToBeat(old, track->beatGrid) : old;
    t = std::max(t, 0.0);
    if (track->duration > 0.0f) t = std::min(t, static_cast<double>(track->duration));
    // A cue already on its beat, or a grid without tempo, normally ends here without an undo step.
    if (!(std::fabs(t - old) > 1e-6)) return;
    Snapshot("Quantize Cue", false);
    std::vector<TrackCue>& cues = ShownTrack()->cueMarkers.mutate();
    // The index is used up before the sort, which may move the cue. Source and lock stay as they
    // were, unlike after a drag.
    cues[static_cast<std::size_t>(index)].time = t;
    cues[static_cast<std::size_t>(index)].userEdited = true;
    SortCues(cues);
    WriteCues();
}

// Makes the anchor the grid's origin and lays the beats and sections out anew from there. It needs
// an analysed grid with a tempo.
void BeatGridEditor::SetGridAtAnchor() {
    const MixTrack* track = ShownTrack();
    const double anchor = Anchor();
    if (track == nullptr || !track->beatGrid.isAnalyzed || !std::isfinite(anchor)) return;
    Snapshot("Set Grid", true);
    MixTrack* t = ShownTrack();
    TrackAnalysis& grid = t->beatGrid;
    if (!(grid.bpm > 0.0f)) return;
    // Read before both parts of the origin are overwritten, since the realignment needs the old
    // value. The offset then goes to zero, so that the anchor alone is the new origin.
    const double originBefore = static_cast<double>(grid.firstBeatTime) + grid.gridOffset;
    grid.gridOffset = 0.0f;
    grid.firstBeatTime = static_cast<float>(anchor);
    grid.isManuallyEdited = true;
    t->userVerified = true;
    grid.GenerateUniform(t->duration, 4);
    // Runs after the beats are rebuilt, so the sections are fitted to the new bars and not the old
    // ones.
    grid.QuantizeSectionsToBars(t->duration);
    WriteAnalysis(*t, true, true);
    recalcDdNeeded = true;
    // A move by whole bars leaves the bar lines where they were, so only the remainder is passed
    // on. At 120 BPM a bar is 240 / 120 = 2 s, and an origin going from 0.5 to 62.7 shifts by 0.2,
    // not 62.2.
    Realign(OriginShift(originBefore, anchor, 240.0 / grid.bpm));
    FinishAnalysisEdit();
}

// Adds the delta, in seconds, to the grid offset and leaves the first beat time alone; a positive
// delta moves the grid later.
void BeatGridEditor::ShiftGrid(float delta) {
    // The arrows move the grid by milliseconds; a shift of more than a few seconds is no nudge.
    if (ShownTrack() == nullptr || !std::isfinite(delta) || delta == 0.0f || std::fabs(delta) > kMaxGridShift) return;
    // A held arrow repeats every few tens of milliseconds for as long as it is held: the repeats
    // stay one step while each follows the one before within the merge window, and the step is
    // still the newest in the history.
    const auto now = model->GetClock().Now();
    // Depth and label are both needed. Another edit or an undo changes the depth, while an undo
    // followed by a different edit restores the depth but leaves another label on top.
    const bool repeat = shiftRepeat_.model == model && now - shiftRepeat_.last < kShiftMergeWindow &&
                        model->undoManager->UndoStack().size() == shiftRepeat_.depth && model->CanUndo() &&
                        model->undoManager->UndoStack().back().label == "Shift Grid";
    // A fresh press is a step of its own, never merged into the edit before it.
    if (!repeat) model->ForceSaveState("Shift Grid");
    // The depth is read after the save, so it includes this step and the next repeat can recognise
    // it.
    shiftRepeat_ = {model, now, model->undoManager->UndoStack().size()};
    if (MixMode()) model->MarkBodyUserEdited(shownIndex);
    MixTrack* t = ShownTrack();
    t->beatGrid.gridOffset += delta;
    t->beatGrid.isManuallyEdited = true;
    t->beatGrid.QuantizeSectionsToBars(t->duration);
    t->userVerified = true;
    WriteAnalysis(*t, true, true);
    recalcDdNeeded = true;
    Realign(delta);
    FinishAnalysisEdit();
}

// Returns false and leaves the track untouched when the entry is not finite or out of range.
bool BeatGridEditor::SetBpm(float bpm) {
    if (ShownTrack() == nullptr || !std::isfinite(bpm) || bpm < kMinBpmEntry || bpm > kMaxBpmEntry) return false;
    Snapshot("Edit BPM", true);
    MixTrack* t = ShownTrack();
    // The clips play the same stretch of the source at the new tempo: at the old length they
    // would run past the track's audio (or stop short of what they played).
    const float ratioBefore = model->GetTrackSpeedRatio(shownIndex);
    // The tempo is held in two places that must agree; the grid calculations read the one in the
    // beat grid.
    t->beatGrid.bpm = bpm;
    t->bpm = bpm;
    t->bpmUncertain = false;
    t->bpmLocked = true;
    t->beatGrid.GenerateUniform(t->duration, 4);
    t->beatGrid.QuantizeSectionsToBars(t->duration);
    t->userVerified = true;
    WriteAnalysis(*t, true, true);
    recalcDdNeeded = true;
    if (MixMode()) {
        const float master = ResolveMasterTempo(model->doc.masterBPM);
        // Master tempo divided by speed ratio gives the track's tempo: a master of 126 at a ratio
        // of 1.05 means 120. The old ratio had to be read before the new tempo was written, and
        // the one for the new tempo is read after it.
        const float tempoBefore = master / ratioBefore;
        if (model->RefitTrackToBpmAndShiftTail(shownIndex, tempoBefore, master / model->GetTrackSpeedRatio(shownIndex))) {
            model->ReweldAfterTempoEdit(shownIndex, tempoBefore);
        }
    }
    // A tempo edit leaves the origin in place, so there is no shift to pass on.
    Realign(0.0f);
    FinishAnalysisEdit();
    return true;
}

// Does work only in mix mode and after a grid, tempo or section edit has set recalcDdNeeded.
bool BeatGridEditor::RecalcDoubleDrop() {
    MixTrack* track = ShownTrack();
    if (track == nullptr || !MixMode() || !recalcDdNeeded) return false;
    // Cleared first, so that neither curve counts as drawn by the user while the recalculation
    // runs.
    track->automation.volume.userAuthored = false;
    track->automation.lowEQ.userAuthored = false;
    // After a failure recalcDdNeeded stays set, so the command can be tried again.
    if (!model->RecalculateDoubleDropForTrack(shownIndex)) {
        Log(kLogInfo, "BeatGridEditor RECALC DD failed (preconditions not met).");
        return false;
    }
    Log(kLogInfo, "BeatGridEditor RECALC DD applied.");
    recalcDdNeeded = false;
    FinishAnalysisEdit();
    return true;
}

}  // namespace qrtn
