// Copying the selected clips and pasting them at a time. A paste is decided whole before
// anything changes (tempo, locks, room in the target's paste zone); the pasted clips then carve
// away whatever their span covers on the target track, so no two clips of a track overlap.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/Log.h"
#include "model/MixModel.h"
#include "model/ModelText.h"
#include "model/ModelTime.h"
#include "model/SelectionController.h"
#include "model/TrainQueries.h"

namespace qrtn {
namespace {

// Entries hold lengths and relative starts in mix seconds, which fit the music only at the tempo
// they were copied at. The paste therefore compares the two tempos and lets only this much
// rounding pass.
constexpr float kTempoTolerance = 0.01f;
constexpr float kZoneTolerance = 0.001f;
// A carved remainder shorter than this is no usable clip and goes (the model's shortest clip).
constexpr float kMinRemainder = 0.05f;

// A clip starting at 9.9 with the paste at 10 keeps 0.1 s and stays; one starting at 9.97 would
// keep 0.03 s, so its left side counts as nothing.
bool KeepsLeftOf(const TrackItem& item, float start) { return item.startTime < start && start - item.startTime >= kMinRemainder; }

bool KeepsRightOf(const TrackItem& item, float end) {
    const float e = item.startTime + item.length;
    return e > end && e - end >= kMinRemainder;
}

// Whether pasting over [start, end) leaves nothing of any clip the track has.
bool CarvesEveryClip(const MixModel& m, std::int32_t track, float start, float end) {
    // One clip that lies outside the span, or keeps a usable piece on either side, is enough for
    // false. A track without clips gives true.
    for (const TrackItem& item : m.doc.items) {
        if (item.trackIndex != track) continue;
        // Clips that merely touch the span's edges are not covered: one ending exactly at start or
        // beginning exactly at end stays whole.
        const bool covered = item.startTime + item.length > start && item.startTime < end;
        if (!covered || KeepsLeftOf(item, start) || KeepsRightOf(item, end)) return false;
    }
    return true;
}

}  // namespace

// The old content goes first, so a refused or empty copy leaves an empty clipboard instead of an
// earlier one. Entries follow the ascending ids of the selection, not time; the paste sorts them
// itself.
void MixModel::CopySelectedItemsToClipboard() {
    std::vector<ItemClipboardEntry>& clipboard = gesture.itemClipboard;
    clipboard.clear();
    const std::set<std::int32_t>& selected = ActiveSelection(*this).items;
    if (selected.empty()) {
        Log(kLogWarn, "CopySelectedItemsToClipboard: no items selected");
        return;
    }
    std::vector<const TrackItem*> items;
    for (std::int32_t id : selected) {
        const TrackItem* item = FindItemById(id);
        if (item == nullptr || GetTrack(item->trackIndex) == nullptr) continue;
        // One selected clip that is alone on its track stops the whole copy, including clips
        // already gathered from other tracks.
        if (GetItemCountOnTrack(item->trackIndex) == 1) {
            Log(kLogWarn, "CopySelectedItemsToClipboard: blocked — cannot copy whole track, split first");
            return;
        }
        items.push_back(item);
    }
    // One origin serves all tracks, so the clips keep their distances across tracks: starts 12 and
    // 20 are stored as 0 and 8, and a paste at 30 puts them at 30 and 38.
    float earliest = 0.0f;
    for (std::size_t k = 0; k < items.size(); ++k) earliest = k == 0 ? items[k]->startTime : std::min(earliest, items[k]->startTime);
    const float master = ResolveMasterTempo(doc.masterBPM);
    // The track is stored by id, not index, because its index can change before the paste looks it
    // up again.
    for (const TrackItem* item : items) {
        clipboard.push_back({doc.tracks[static_cast<std::size_t>(item->trackIndex)].trackId, item->length,
                             item->offsetInTrack, item->startTime - earliest, master});
    }
    gesture.automationClipboard.clear();
    Log(kLogInfo, "CopySelectedItemsToClipboard: copied " + std::to_string(clipboard.size()) + " items");
}

// Reaches from the start of the track before the linked run to the scaled end of the track after
// it. With six tracks and a run of 2 to 3, that is the start of track 1 to the end of track 4. A
// track in no run counts as a run of its own.
std::pair<float, float> MixModel::ComputeChainPasteZone(std::int32_t trackIndex) const {
    if (!IsTrackIndex(trackIndex)) return {0.0f, 0.0f};
    auto [first, last] = GetLinkedRunRange(trackIndex);
    if (first < 0) first = last = trackIndex;
    const float zoneStart = first > 0 ? doc.tracks[static_cast<std::size_t>(first) - 1].startTime : 0.0f;
    // The last run of the mix has no follower, so its own end closes the zone and a paste cannot
    // reach past it. The max below turns an inverted zone into an empty one.
    const bool lastOfMix = static_cast<std::size_t>(last) + 1 == doc.tracks.size();
    const float zoneEnd = GetTrackScaledEnd(lastOfMix ? last : last + 1);
    return {zoneStart, std::max(zoneEnd, zoneStart)};
}

// Works in stages: group the entries by target track, settle a span for each group, then carve and
// insert. Each return before the state is saved leaves the document as it was. The clipboard is
// not emptied, so the same clips can be pasted again.
void MixModel::PasteItemsFromClipboard(float time) {
    const std::vector<ItemClipboardEntry> clipboard = gesture.itemClipboard;
    if (clipboard.empty()) {
        Log(kLogWarn, "PasteItemsFromClipboard: clipboard empty");
        return;
    }
    if (!IsUsableTime(time)) {
        Log(kLogWarn, "PasteItemsFromClipboard: time " + FormatSeconds(time) + " not usable, paste rejected");
        return;
    }
    const float master = ResolveMasterTempo(doc.masterBPM);
    // The first entry speaks for all, since a copy writes the same tempo into each. The negated
    // comparison also rejects a tempo that is not a number.
    if (!(std::fabs(clipboard.front().copyBpm - master) <= kTempoTolerance)) {
        Log(kLogWarn, "PasteItemsFromClipboard: BPM changed since copy (" + FormatSeconds(clipboard.front().copyBpm) +
                          " -> " + FormatSeconds(master) + "), paste rejected");
        return;
    }
    Log(kLogInfo, "PasteItemsFromClipboard: pasting " + std::to_string(clipboard.size()) + " items at time " +
                      FormatSeconds(time));

    std::map<std::int32_t, std::vector<ItemClipboardEntry>> groups;  // by target index, ascending
    std::size_t accepted = 0;
    for (const ItemClipboardEntry& entry : clipboard) {
        // Drops zero and negative lengths, and through the negation a length that is not a number.
        if (!(entry.length > 0.0f)) continue;
        const std::int32_t target = FindTrackIndexById(entry.trackId);
        if (!IsTrackIndex(target)) {
            Log(kLogWarn, "PasteItemsFromClipboard: source track deleted, skipping");
            continue;
        }
        // A deleted track costs only its own entries, but a locked one rejects the whole paste.
        if (InLockedTransition(*this, target)) {
            Log(kLogWarn, "PasteItemsFromClipboard: blocked — target in locked chain");
            return;
        }
        groups[target].push_back(entry);
        ++accepted;
    }
    if (groups.empty()) return;

    struct Span {
        float start = 0.0f;
        float end = 0.0f;
        float time = 0.0f;  // where the group's relative starts count from
    };
    const double masterPhase = GetMasterGridPhase();
    const double bar = GetBarDuration();
    std::map<std::int32_t, Span> spans;
    for (auto& group : groups) {
        const std::int32_t target = group.first;
        std::vector<ItemClipboardEntry>& entries = group.second;
        // spanAt and the grid anchor below take the front entry as the earliest, so the sort has
        // to come first.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const ItemClipboardEntry& a, const ItemClipboardEntry& b) { return a.relativeStart < b.relativeStart; });
        // With entries at relative 2 (length 4) and 8 (length 3), t = 30 gives the span 32 to 41.
        // Its time stays 30, because the relative starts are added to that and not to the span's
        // start.
        const auto spanAt = [&entries](float t) {
            Span span{t + entries.front().relativeStart, t + entries.front().relativeStart, t};
            for (const ItemClipboardEntry& e : entries) span.end = std::max(span.end, t + e.relativeStart + e.length);
            return span;
        };
        const auto zone = ComputeChainPasteZone(target);
        const float zoneStart = zone.first;
        const float zoneEnd = zone.second;
        // The tolerance widens the zone at both ends but never lets a span start below zero.
        const auto fits = [&](const Span& span) {
            return span.start >= std::max(0.0f, zoneStart - kZoneTolerance) && span.end <= zoneEnd + kZoneTolerance;
        };
        Span span = spanAt(time);
        // A group that takes every clip of its track becomes the clip the track's grid is read
        // from: it lands on the master bar grid (the nearer bar line that fits), or the whole
        // track would play off the mix's bars.
        const MixTrack& track = doc.tracks[static_cast<std::size_t>(target)];
        if (track.IsPlaced() && track.beatGrid.bpm > 0.0f && bar > 0.0 && CarvesEveryClip(*this, target, span.start, span.end)) {
            TrackItem anchor;
            anchor.startTime = span.start;
            anchor.offsetInTrack = entries.front().offsetInTrack;
            // The signed distance of the clip's grid from the master grid, brought within half a
            // bar. With a 2 s bar, 1.7 becomes -0.3, so subtracting it moves the paste 0.3 s
            // later. Both corrections are needed because fmod keeps the sign of its first
            // argument.
            double d = std::fmod(TrackGridPhase(track, &anchor) - masterPhase, bar);
            if (d > bar / 2.0) d -= bar;
            if (d < -bar / 2.0) d += bar;
            if (std::isfinite(d)) {
                const Span nearer = spanAt(static_cast<float>(time - d));
                // The bar line on the other side: with time 30, d = 0.5 and a 2 s bar, nearer
                // counts from 29.5 and farther from 31.5. If neither fits, nearer is kept and the
                // check below rejects it.
                const Span farther = spanAt(static_cast<float>(time - d + (d > 0.0 ? bar : -bar)));
                span = fits(nearer) || !fits(farther) ? nearer : farther;
            }
        }
        if (!fits(span)) {
            Log(kLogWarn, "PasteItemsFromClipboard: group on track " + std::to_string(target) + " [" +
                              FormatSeconds(span.start) + ", " + FormatSeconds(span.end) + "] does not fit into paste zone [" +
                              FormatSeconds(zoneStart) + ", " + FormatSeconds(zoneEnd) + "] — paste rejected");
            return;
        }
        // Spans are only stored here. A later group may still fail, and it must not find an
        // earlier track already carved.
        spans[target] = span;
    }

    ForceSaveState("Paste Items");
    SelectionRefs selection = ActiveSelection(*this);
    selection.items.clear();
    for (const auto& [target, entries] : groups) {
        const Span span = spans[target];
        const MixTrack& track = doc.tracks[static_cast<std::size_t>(target)];
        const double ratio = SpeedRatio(doc.masterBPM, track, TempoFallback::RatioOneWithoutTrackTempo);
        // Every covered clip may go: the pasted clips keep the track from being emptied.
        std::vector<TrackItem> covered;
        // Copies are taken because the carving appends to doc.items, which can move its elements
        // and would break a loop over them. The clips are looked up again by id for the same
        // reason.
        for (const TrackItem& item : doc.items) {
            if (item.trackIndex == target && item.startTime + item.length > span.start && item.startTime < span.end) {
                covered.push_back(item);
            }
        }
        std::set<std::int32_t> gone;
        for (const TrackItem& copy : covered) {
            TrackItem* live = FindItemById(copy.id);
            if (live == nullptr) continue;
            const float q = copy.startTime;
            const float e = copy.startTime + copy.length;
            const bool keepsLeft = KeepsLeftOf(copy, span.start);
            const bool keepsRight = KeepsRightOf(copy, span.end);
            // The ratio turns mix seconds into source seconds. A clip at 10 with offset 4 and
            // ratio 1.2, cut at 20, resumes at source 4 + 10 * 1.2 = 16.
            const float rightOffset = static_cast<float>(copy.offsetInTrack + (static_cast<double>(span.end) - q) * ratio);
            if (q < span.start && e > span.end) live->groupId = -1;  // a cut piece leaves its group
            // Pasting 15 to 20 into a clip of 10 to 30 shortens it to 10 to 15 and adds a new clip
            // at 20 to 30. The live clip is changed before push_back, which may leave the pointer
            // dangling.
            if (keepsLeft) {
                live->length = span.start - q;
                if (keepsRight) {
                    TrackItem right;
                    right.id = doc.nextItemId++;
                    right.trackIndex = target;
                    right.startTime = span.end;
                    right.length = e - span.end;
                    right.offsetInTrack = rightOffset;
                    doc.items.push_back(right);
                }
            } else if (keepsRight) {
                live->startTime = span.end;
                live->offsetInTrack = rightOffset;
                live->length = e - span.end;
            } else {
                gone.insert(copy.id);
            }
        }
        EraseItemsQuietly(gone);
        for (const ItemClipboardEntry& entry : entries) {
            TrackItem item;
            item.id = doc.nextItemId++;
            item.trackIndex = target;
            item.startTime = span.time + entry.relativeStart;
            item.length = entry.length;
            item.offsetInTrack = entry.offsetInTrack;
            doc.items.push_back(item);
            selection.items.insert(item.id);
        }
        InvalidateDerivedState();
        InvalidateTrackExtents(target);
    }

    // All old starts are noted before the first recalculation, since CompensateEditedBodies needs
    // the values from before the paste.
    std::map<std::int32_t, float> startsBefore;
    for (const auto& [target, entries] : groups) {
        doc.tracks[static_cast<std::size_t>(target)].sectionsLocked = true;
        doc.tracks[static_cast<std::size_t>(target)].trackEdited = true;
        MarkBodyUserEdited(target);
        startsBefore[target] = doc.tracks[static_cast<std::size_t>(target)].startTime;
    }
    for (const auto& [target, start] : startsBefore) RecalcTrackStart(target);
    CompensateEditedBodies(startsBefore);
    RepinFirstTrackToZero();
    InvalidateTransitions();
    Log(kLogInfo, "PasteItemsFromClipboard: pasted " + std::to_string(accepted) + " items, carved existing");

    // The track selection is rebuilt from the pasted clips. The lowest track index becomes
    // primary, or -1 when there is none.
    selection.tracks.clear();
    for (std::int32_t id : selection.items) {
        if (const TrackItem* item = FindItemById(id)) selection.tracks.insert(item->trackIndex);
    }
    selection.primary = selection.tracks.empty() ? -1 : *selection.tracks.begin();
    NotifyChange(MixChangeKind::Items, -1);
}

}  // namespace qrtn
