// Cutting clips in two on their track's bar grid: the check that finds the bar line, one clip
// by id, every selected clip, and the clip under the playhead. The right piece continues the
// source exactly where the left piece now ends; no track, junction or node moves.
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "core/Log.h"
#include "model/GridMath.h"
#include "model/MixModel.h"
#include "model/ModelText.h"
#include "model/ModelTime.h"
#include "model/SelectionController.h"

namespace qrtn {
namespace {

// Neither piece of a split may be this short or shorter.
constexpr float kEdgeMargin = 0.01f;

// Timeline seconds times this give source seconds; 1 without a master tempo.
float SplitRatio(float masterBPM, const MixTrack& track) {
    return SpeedRatio(masterBPM, track, TempoFallback::RatioOneWithoutMaster);
}

// Both bounds are strict and a NaN t fails both comparisons, so with the 0.01 s margin a clip of
// 0.02 s or less can never be split.
bool InsideMargins(double t, float start, float end) { return t > start + kEdgeMargin && t < end - kEdgeMargin; }

// The selection after a split: exactly the new pieces, their tracks, the smallest as primary.
void SelectPieces(MixModel& m, const std::set<std::int32_t>& pieces) {
    SelectionRefs s = ActiveSelection(m);
    s.items = pieces;
    s.tracks.clear();
    for (std::int32_t id : s.items) {
        if (const TrackItem* item = m.FindItemById(id)) s.tracks.insert(item->trackIndex);
    }
    s.primary = s.tracks.empty() ? -1 : *s.tracks.begin();
}

}  // namespace

// Works without changing the model, so callers use it as a dry run before saving an undo state.
// snappedTime may be null and is written only when the result is true.
bool MixModel::CanSplitItemAt(std::int32_t itemId, float time, float* snappedTime) const {
    if (!IsUsableTime(time)) return false;
    const TrackItem* item = FindItemById(itemId);
    if (item == nullptr) return false;
    const MixTrack* track = GetTrack(item->trackIndex);
    if (track == nullptr) return false;
    const float start = item->startTime;
    const float end = item->startTime + item->length;
    // The raw time has to lie inside the clip before any snapping: a time just outside is refused
    // even if its nearest bar line falls inside.
    if (!InsideMargins(time, start, end)) return false;

    const double ratio = SplitRatio(doc.masterBPM, *track);
    const double bar = GetTrackBarDuration(track);
    // Written as negated comparisons so that NaN is refused along with zero and negative values;
    // both numbers are divisors below.
    if (!(ratio > 0.0) || !(bar > 0.0)) return false;
    // The grid lives in source time, so the time goes to source seconds, is rounded to a bar line
    // and comes back. With start 10, offset 4, ratio 1.25, bar 2 and origin 0.5, time 13.6 would
    // be exact; time 13.2 gives source 8.0, which is 3.75 bars past the origin, rounds to 4 bars,
    // source 8.5, and returns as 13.6.
    const double source = (static_cast<double>(time) - start) * ratio + item->offsetInTrack;
    const double origin = static_cast<double>(track->beatGrid.firstBeatTime) + track->beatGrid.gridOffset;
    const double snapped = origin + bar * RoundToInt((source - origin) / bar);
    const double t = (snapped - item->offsetInTrack) / ratio + start;
    // Rounding can move the cut by up to half a bar, past an edge of the clip, so the margins are
    // tested again on the snapped time.
    if (!std::isfinite(t) || !InsideMargins(t, start, end)) return false;
    if (snappedTime != nullptr) *snappedTime = static_cast<float>(t);
    return true;
}

// Returns the id of the new right piece, or -1 with the clips unchanged. It neither saves an undo
// state under a name nor notifies; the callers below do both around it.
std::int32_t MixModel::SplitItemAt(std::int32_t itemId, float time) {
    const TrackItem* found = FindItemById(itemId);
    if (found == nullptr) return -1;
    float cut = 0.0f;
    if (!CanSplitItemAt(itemId, time, &cut)) {
        Log(kLogWarn, "SplitItemAt: split not valid (outside item / snapped out of bounds)");
        return -1;
    }
    const std::int32_t trackIndex = found->trackIndex;
    CaptureTrackEditMementoIfFirst(trackIndex);
    MixTrack& track = doc.tracks[static_cast<std::size_t>(trackIndex)];
    LogLazy(kLogDebug, [&] {
        return "SplitItemAt: BEFORE split, track " + std::to_string(trackIndex) + " has " +
               std::to_string(track.automation.volume.nodes.size()) + " volume automation nodes";
    });
    Log(kLogInfo, "SplitItemAt: raw splitTime=" + FormatSeconds(time) + " snapped=" + FormatSeconds(cut));

    TrackItem* item = FindItemById(itemId);
    const float ratio = SplitRatio(doc.masterBPM, track);
    // The clip of the example above, 8 s long and cut at 13.6, gives d = 3.6: the left piece keeps
    // 3.6 s, the right one gets 4.4 s and offset 4 + 3.6 * 1.25 = 8.5, the bar line itself.
    const float d = cut - item->startTime;
    // A full copy, so the right piece inherits every field that is not reassigned below.
    TrackItem right = *item;
    right.id = doc.nextItemId++;
    right.startTime = cut;
    right.length = item->length - d;
    right.offsetInTrack = item->offsetInTrack + d * ratio;
    right.groupId = -1;
    // The left piece is finished before the push_back, which can relocate the clips and leave item
    // dangling.
    item->length = d;
    item->groupId = -1;
    doc.items.push_back(right);
    InvalidateDerivedState();
    InvalidateTrackExtents(trackIndex);

    track.sectionsLocked = true;
    track.trackEdited = true;
    MarkBodyUserEdited(trackIndex);
    LogLazy(kLogDebug, [&] {
        return "SplitItemAt: AFTER split, track " + std::to_string(trackIndex) + " has " +
               std::to_string(track.automation.volume.nodes.size()) + " volume automation nodes";
    });
    return right.id;
}

// Returns the number of clips split. All refusals come before the undo save, so they leave neither
// an undo entry nor a notification.
std::int32_t MixModel::SplitSelectedItemsAt(float time) {
    const std::vector<std::int32_t> ids = [this] {
        const std::set<std::int32_t>& selected = ActiveSelection(*this).items;
        return std::vector<std::int32_t>(selected.begin(), selected.end());
    }();
    Log(kLogInfo, "SplitSelectedItemsAt: time=" + FormatSeconds(time) + " selectedCount=" + std::to_string(ids.size()));
    if (ids.empty()) {
        Log(kLogWarn, "SplitSelectedItemsAt: no items selected");
        return 0;
    }
    bool anyValid = false;
    for (std::int32_t id : ids) {
        const TrackItem* item = FindItemById(id);
        if (item == nullptr) continue;
        // One selected clip on a locked track refuses the whole operation, including clips on
        // unlocked tracks.
        if (HasLockedTransition(item->trackIndex)) {
            Log(kLogWarn, "SplitSelectedItemsAt: cannot split - track " + std::to_string(item->trackIndex) +
                              " is in locked transition chain");
            return 0;
        }
        anyValid = anyValid || CanSplitItemAt(id, time, nullptr);
    }
    if (!anyValid) {
        Log(kLogInfo, "SplitSelectedItemsAt: splitTime outside all selected items — no-op (no undo/notify)");
        return 0;
    }

    // Saved once, before the first cut, so the whole batch shares this one state.
    ForceSaveState("Split Items");
    std::set<std::int32_t> pieces;
    for (std::int32_t id : ids) {
        if (const TrackItem* item = FindItemById(id)) {
            Log(kLogInfo, "  Item " + std::to_string(id) + ": start=" + FormatSeconds(item->startTime) +
                              " end=" + FormatSeconds(item->startTime + item->length) + " splitTime=" + FormatSeconds(time));
        }
        // Clips that the time does not fit return -1 and are passed over; one valid clip is enough
        // for the batch to go ahead.
        const std::int32_t piece = SplitItemAt(id, time);
        if (piece < 0) {
            Log(kLogWarn, "  Failed to split item " + std::to_string(id) + " - splitTime not inside item");
        } else {
            pieces.insert(piece);
        }
    }
    const auto count = static_cast<std::int32_t>(pieces.size());
    Log(kLogInfo, "SplitSelectedItemsAt: split " + std::to_string(count) + " of " + std::to_string(ids.size()) + " items");
    if (count > 0) {
        SelectPieces(*this, pieces);
        NotifyChange(MixChangeKind::Items, -1);
    }
    return count;
}

// A selection takes precedence: with one present, the clip under the playhead is not considered
// even when nothing selected can be split.
void MixModel::SplitSelectedItemsAtPlayhead(float playhead) {
    if (!ActiveSelection(*this).items.empty()) {
        SplitSelectedItemsAt(playhead);
        return;
    }
    const TrackItem* under = nullptr;
    for (const TrackItem& item : doc.items) {
        // Takes the first match in item order, with both ends included. A playhead exactly on an
        // edge still picks a clip, which the margins of CanSplitItemAt then refuse.
        if (item.startTime <= playhead && playhead <= item.startTime + item.length) {
            under = &item;
            break;
        }
    }
    if (under == nullptr) return;
    if (HasLockedTransition(under->trackIndex)) {
        Log(kLogWarn, "SplitSelectedItemsAtPlayhead: cannot split - track " + std::to_string(under->trackIndex) +
                          " is in locked transition chain");
        return;
    }
    // Checked before the save: a refused split must keep the redo history.
    const std::int32_t id = under->id;
    if (!CanSplitItemAt(id, playhead, nullptr)) {
        Log(kLogWarn, "SplitItemAt: split not valid (outside item / snapped out of bounds)");
        return;
    }
    // The stack size tells whether the save below really added an entry; only then may a failed
    // split pop one, or it would remove an older state.
    const std::size_t entries = undoManager ? undoManager->UndoStack().size() : 0;
    ForceSaveState("Split At Playhead");
    const std::int32_t piece = SplitItemAt(id, playhead);
    if (piece < 0) {
        if (undoManager && undoManager->UndoStack().size() > entries) PopLastState();
        return;
    }
    SelectPieces(*this, {piece});
    NotifyChange(MixChangeKind::Items, -1);
}

}  // namespace qrtn
