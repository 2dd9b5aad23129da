#pragma once
// Property test of the mix model's user-level edits: random edits on a random mix, each called
// as its caller calls it (undo save and notification inside the edit), checked step by step:
//   - an edit adds no blocking invariant violation the mix did not have before it, unless the
//     edit is listed as tolerating one (with the reason);
//   - an edit that leaves no undo entry (refused, or a selection edit) changes nothing else:
//     not the undoable state beyond the selection, not the undo history, and a refusal sends
//     no notification; an edit with an entry notifies;
//   - Undo and Redo, in the sequence and then all the way down and back up, give back exactly
//     (bit for bit, MixStateDiff) the state recorded when the entry was made, through the
//     model's whole restore (the geometry repair included);
//   - an edit's own check (a reverted transaction put the mix back) holds.
// The clock moves 1 s between edits so that the 300 ms undo coalescing never merges two edits.
//
// Later edits join by adding a MixEdit to StandardMixEdits(); the structural edits and the repair
// passes are in StructuralMixEdits() (StructuralMixEdits.h).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <unistd.h>

#include "model/MixModel.h"
#include "model/TrainFixups.h"
#include "model/TrainQueries.h"
#include "model/TransitionPreset.h"
#include "support/FakeClock.h"
#include "support/MixStateDiff.h"
#include "support/RandomMix.h"
#include "ui/beatgrid/BeatGridEditor.h"

namespace qrtn::test {

enum class EditUndo {
    Saves,  // one undo entry when it changes anything, none when refused
    Never,       // selection edits: no entry by design, only the selection may change
    Background,  // results arriving from elsewhere (analysis): change the mix, never the history
};

// A blocking violation, named by trackIds so that it survives reordering: kind, trackId, itemId,
// and the trackIds of a pair's two tracks.
using ViolationKey = std::tuple<std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t>;

struct MixEdit {
    std::string name;
    EditUndo undo = EditUndo::Saves;
    // Picks its arguments, calls the model, returns the call as text ("ToggleTransitionLock(3)").
    std::function<std::string(MixModel&, Rng&)> apply;
    std::int32_t weight = 4;
    // The violation kinds (GeometryInvariantKind) this edit may add, and why.
    std::vector<std::int32_t> toleratedKinds{};
    const char* toleranceReason = nullptr;
    // Why a refusal of this edit may change the selection and notify (null: it may not).
    const char* refusalTouchesSelection = nullptr;
    // Why a refusal of this edit may notify while changing nothing (null: it may not).
    const char* refusalNotifies = nullptr;
    // Finer than a kind: whether this one added violation (on the mix after the edit) is what the
    // edit may leave, for the reason above.
    std::function<bool(const MixModel&, const ViolationKey&)> toleratesViolation{};
};

// An edit that checks something of its own (a reverted transaction put the mix back) returns its
// call text behind this prefix when the check failed; the runner reports it as the step's failure.
inline constexpr std::string_view kEditCheckFailed = "edit check failed: ";

// ---- Argument helpers ----------------------------------------------------------------------

inline std::int32_t TrackCountOf(const MixModel& m) { return static_cast<std::int32_t>(m.doc.tracks.size()); }

// A track index, now and then one just outside the list.
inline std::int32_t AnyTrackIndex(const MixModel& m, Rng& rng) {
    return rng.Chance(0.1) ? rng.Pick(std::vector<std::int32_t>{-1, TrackCountOf(m)}) : rng.Int(0, std::max(0, TrackCountOf(m) - 1));
}

inline std::int32_t AnyTransitionIndex(const MixModel& m, Rng& rng) {
    const auto count = static_cast<std::int32_t>(std::as_const(m).GetTransitions().size());
    return rng.Chance(0.1) ? rng.Pick(std::vector<std::int32_t>{-1, count}) : rng.Int(0, std::max(0, count - 1));
}

// An item id, now and then one that names no item.
inline std::int32_t AnyItemId(const MixModel& m, Rng& rng) {
    if (m.doc.items.empty() || rng.Chance(0.1)) return rng.Pick(std::vector<std::int32_t>{-1, 0, m.doc.nextItemId + 5});
    return m.doc.items[static_cast<std::size_t>(rng.Int(0, static_cast<std::int32_t>(m.doc.items.size()) - 1))].id;
}

inline float HostileFloat(Rng& rng) {
    return rng.Pick(std::vector<float>{std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                       -std::numeric_limits<float>::infinity(), 1e30f, -1e30f});
}

inline std::string Str(float v) { return std::to_string(v); }
inline std::string Str(std::int32_t v) { return std::to_string(v); }
inline std::string Str(bool v) { return v ? "true" : "false"; }

inline TransitionPreset RandomPreset(Rng& rng) {
    TransitionPreset p;
    p.name = "Random";
    for (auto& lane : p.nodes) {
        const std::int32_t count = rng.Int(0, 3);
        for (std::int32_t k = 0; k < count; ++k) lane.push_back({rng.Real(0.0f, 1.0f), rng.Real(0.0f, 1.0f), rng.Int(0, 2)});
        std::sort(lane.begin(), lane.end(), [](const AutomationNode& a, const AutomationNode& b) { return a.time < b.time; });
    }
    return p;
}

// ---- Clip clipboard, delete, group and split -----------------------------------------------

// A time inside a random clip (now and then on its edge, beside it, or a number no time has).
inline float TimeInAnyItem(const MixModel& m, Rng& rng, const std::set<std::int32_t>& among) {
    std::vector<const TrackItem*> pool;
    for (const TrackItem& item : m.doc.items) {
        if (among.empty() || among.count(item.id) != 0) pool.push_back(&item);
    }
    if (pool.empty() || rng.Chance(0.05)) return rng.Chance(0.5) ? HostileFloat(rng) : rng.Real(-10.0f, 3000.0f);
    const TrackItem& item = *rng.Pick(pool);
    if (rng.Chance(0.1)) return item.startTime + (rng.Chance(0.5) ? 0.0f : item.length);
    return item.startTime + rng.Real(0.0f, 1.0f) * item.length;
}

// Where the paste command lands: where the copied clips were (when their track still plays its
// source straight through), moved by whole master bars, as the snapped playhead gives it.
inline float PasteTime(const MixModel& m, Rng& rng) {
    const std::vector<ItemClipboardEntry>& clipboard = m.gesture.itemClipboard;
    if (clipboard.empty() || rng.Chance(0.05)) return rng.Chance(0.5) ? HostileFloat(rng) : rng.Real(-10.0f, 3000.0f);
    const ItemClipboardEntry& e = clipboard.front();
    const MixTrack* t = m.GetTrack(m.FindTrackIndexById(e.trackId));
    const float origin = t != nullptr ? t->startTime + e.offsetInTrack / m.GetTrackSpeedRatio(t) - e.relativeStart : 0.0f;
    return origin + static_cast<float>(rng.Chance(0.5) ? 0 : rng.Int(-8, 8)) * m.GetBarDuration();
}

// Marking a body edited photographs the track's own cuts; at a junction whose double drop was
// found only through a virtual drop the neighbour's cut was never checked against them, and a
// clip edit moves no neighbour.
inline constexpr const char* kPhotographedCuts =
    "a clip edit marks the body edited: its photographed cut now meets a neighbour's cut that stood elsewhere "
    "behind a virtual drop";

// A junction of two tracks that store no cuts: a weld that meets at their drops (the common weld
// where a double drop is refused, or one without the virtual first drop that the junction check
// allows) may leave it apart; cuts stored on a body-edited side must meet.
inline bool JunctionWithoutStoredCuts(const MixModel& m, const ViolationKey& v) {
    const MixTrack* from = m.GetTrack(m.FindTrackIndexById(std::get<3>(v)));
    const MixTrack* to = m.GetTrack(m.FindTrackIndexById(std::get<4>(v)));
    return std::get<0>(v) == kMixcutJunctionNotCoincident && from != nullptr && to != nullptr && !from->bodyUserEdited &&
           !to->bodyUserEdited;
}

// A removal that makes a locked pair neighbours again keeps the overlap the user locked; where a
// stored cut of the pair cannot reach the other side's drop within its audio, the cuts stay apart.
inline bool LockedPairMetAgain(const MixModel& m, const ViolationKey& v) {
    if (std::get<0>(v) != kMixcutJunctionNotCoincident) return false;
    const std::int32_t a = m.FindTrackIndexById(std::get<3>(v));
    const std::int32_t b = m.FindTrackIndexById(std::get<4>(v));
    const auto lock = m.doc.transitionModifiers.find({std::get<3>(v), std::get<4>(v)});
    if (a < 0 || b < 0 || lock == m.doc.transitionModifiers.end() || !lock->second.isLocked || !lock->second.lockedOverlap) {
        return false;
    }
    const float expected = m.GetTrackScaledEnd(a) + *lock->second.lockedOverlap;
    return std::fabs(m.doc.tracks[static_cast<std::size_t>(b)].startTime - expected) < 1e-3f;
}

// A junction one of whose tracks has a clip compacted off its body's place by other than whole
// bars: a weld meets the drop where such a clip plays it only when that keeps the bar grid, and
// keeps the body's weld (and the grid) otherwise.
inline bool JunctionAtOffGridCompaction(const MixModel& m, const ViolationKey& v) {
    if (std::get<0>(v) != kMixcutJunctionNotCoincident) return false;
    const double bar = m.GetBarDuration();
    for (const std::int32_t id : {std::get<3>(v), std::get<4>(v)}) {
        const std::int32_t i = m.FindTrackIndexById(id);
        if (i < 0 || !(bar > 0.0)) continue;
        const MixTrack& t = m.doc.tracks[static_cast<std::size_t>(i)];
        for (const TrackItem* item : m.GetItemsOfTrack(i)) {
            const double off = item->startTime - (t.startTime + item->offsetInTrack / m.GetTrackSpeedRatio(i));
            if (std::fabs(off - std::round(off / bar) * bar) > bar / 16.0) return true;
        }
    }
    return false;
}

// The grid check measures a track by its first clip in item order, and the master phase by the
// first placed track's. A paste that carves away a track's first clip leaves another one first,
// and where that one was compacted off its body's place by other than whole bars, the track (or,
// for the head, every other) now reads off the grid: the split is the compaction's, not the paste's.
// (A delete re-anchors the body on the clip left first: how far that clip lay off its body's place
// is then taken from before the edit, by item id, in offsBefore.)
inline bool AnchoredOnOffGridCompaction(const MixModel& m, const ViolationKey& v,
                                        const std::map<std::int32_t, double>* offsBefore = nullptr) {
    if (std::get<0>(v) != kGridPhaseOffMaster) return false;
    const double bar = m.GetBarDuration();
    const auto offGrid = [&](std::int32_t i) {
        if (i < 0 || !(bar > 0.0)) return false;
        const auto first = std::find_if(m.doc.items.begin(), m.doc.items.end(), [i](const TrackItem& item) { return item.trackIndex == i; });
        if (first == m.doc.items.end()) return false;
        const MixTrack& t = m.doc.tracks[static_cast<std::size_t>(i)];
        double off = first->startTime - (t.startTime + first->offsetInTrack / m.GetTrackSpeedRatio(i));
        if (offsBefore != nullptr) {
            const auto before = offsBefore->find(first->id);
            if (before == offsBefore->end()) return false;
            off = before->second;
        }
        return std::fabs(off - std::round(off / bar) * bar) > bar / 16.0;
    };
    std::int32_t reference = -1;
    for (std::int32_t i = 0; i < TrackCountOf(m) && reference < 0; ++i) {
        const MixTrack& t = m.doc.tracks[static_cast<std::size_t>(i)];
        if (t.IsPlaced() && t.beatGrid.bpm > 0.0f) reference = i;
    }
    return offGrid(m.FindTrackIndexById(std::get<1>(v))) || offGrid(reference);
}

// A clip pasted away from its own place on its track, or passed over another and trimmed, plays
// source that a clip left beside it also plays (or plays it out of order): automation nodes in
// that stretch map to the timeline twice, so they read as crossed.
inline bool ClipsReplaySource(const MixModel& m, const ViolationKey& v) {
    if (std::get<0>(v) != kAutomationNodesMixTimeCrossed) return false;
    const std::int32_t i = m.FindTrackIndexById(std::get<1>(v));
    if (i < 0) return false;
    const float ratio = m.GetTrackSpeedRatio(i);
    const std::vector<const TrackItem*> items = m.GetItemsOfTrack(i);
    for (std::size_t k = 1; k < items.size(); ++k) {
        if (items[k]->offsetInTrack < items[k - 1]->offsetInTrack + items[k - 1]->length * ratio - 0.001f) return true;
    }
    return false;
}

// The clip commands on the selection the selection edits left: copy, paste, delete, group and
// the two splits, each as the shell calls it.
inline void AddItemEdits(std::vector<MixEdit>& e) {
    // Now and then the user clicks a clip (adding it with the modifier key) right before copying.
    e.push_back({"CopySelectedItemsToClipboard", EditUndo::Never, [](MixModel& m, Rng& rng) {
                     if (rng.Chance(0.8)) {
                         // Mostly a clip that shares its track: a lone clip blocks the copy.
                         std::vector<std::int32_t> shared;
                         for (const TrackItem& item : m.doc.items) {
                             if (m.GetItemCountOnTrack(item.trackIndex) > 1) shared.push_back(item.id);
                         }
                         const std::int32_t id = !shared.empty() && rng.Chance(0.8) ? rng.Pick(shared) : AnyItemId(m, rng);
                         if (rng.Chance(0.7)) {
                             m.SelectItem(id);
                         } else {
                             m.ToggleItemSelection(id);
                         }
                     }
                     m.CopySelectedItemsToClipboard();
                     return "CopySelectedItemsToClipboard(" + Str(static_cast<std::int32_t>(m.doc.selectedItems.size())) +
                            " selected) copied " + Str(static_cast<std::int32_t>(m.gesture.itemClipboard.size()));
                 }, 5});
    e.push_back({"PasteItemsFromClipboard", EditUndo::Saves, [](MixModel& m, Rng& rng) {
                     // Copy and paste in one go now and then: the copy changes nothing undo keeps.
                     if (m.gesture.itemClipboard.empty() || rng.Chance(0.3)) m.CopySelectedItemsToClipboard();
                     const float time = PasteTime(m, rng);
                     const auto copied = static_cast<std::int32_t>(m.gesture.itemClipboard.size());
                     m.PasteItemsFromClipboard(time);
                     return "PasteItemsFromClipboard(" + Str(time) + ") of " + Str(copied);
                 }, 7, {kMixcutJunctionNotCoincident}, kPhotographedCuts});
    e.back().toleratesViolation = [](const MixModel& m, const ViolationKey& v) {
        return AnchoredOnOffGridCompaction(m, v) || ClipsReplaySource(m, v);
    };
    // Deleting a track's first clip re-anchors its body on the clip left; where that clip was
    // compacted off its body's place, the body moves by as much, and with it the drops that no
    // clip plays any more, while a clip edit moves no neighbour: the junction at such a drop is
    // left apart (nothing that plays is). Deleting a later clip compacted off its body's place
    // does the same to the drop it alone played: no clip plays it now, so the junction reads it
    // at the body's place rather than where the clip had put it.
    const auto startsBeforeDelete = std::make_shared<std::map<std::int32_t, float>>();
    // How far each clip lay off its body's place before the delete, by item id.
    const auto offsBeforeDelete = std::make_shared<std::map<std::int32_t, double>>();
    // The source stretches of the clips that lay off their body's place before the delete, by trackId.
    const auto offClipsBeforeDelete = std::make_shared<std::map<std::int32_t, std::vector<std::pair<float, float>>>>();
    e.push_back({"DeleteSelectedItems", EditUndo::Saves, [startsBeforeDelete, offsBeforeDelete, offClipsBeforeDelete](MixModel& m, Rng&) {
                     startsBeforeDelete->clear();
                     for (const MixTrack& t : m.doc.tracks) (*startsBeforeDelete)[t.trackId] = t.startTime;
                     offsBeforeDelete->clear();
                     offClipsBeforeDelete->clear();
                     for (const TrackItem& item : m.doc.items) {
                         if (const MixTrack* t = m.GetTrack(item.trackIndex)) {
                             const float ratio = m.GetTrackSpeedRatio(item.trackIndex);
                             const double off = item.startTime - (t->startTime + item.offsetInTrack / ratio);
                             (*offsBeforeDelete)[item.id] = off;
                             if (std::fabs(off) > 0.001) {
                                 (*offClipsBeforeDelete)[t->trackId].emplace_back(item.offsetInTrack, item.offsetInTrack + item.length * ratio);
                             }
                         }
                     }
                     const auto selected = static_cast<std::int32_t>(m.doc.selectedItems.size());
                     m.DeleteSelectedItems();
                     return "DeleteSelectedItems(" + Str(selected) + " selected)";
                 }, 4});
    // Deleting a track's first clip also leaves another one first, as a paste that carves it away
    // does: one compacted off the body's place by other than whole bars takes the body, and with
    // it the track's grid (for the head, the master phase), off by as much.
    e.back().toleratesViolation = [startsBeforeDelete, offsBeforeDelete, offClipsBeforeDelete](const MixModel& m, const ViolationKey& v) {
        if (AnchoredOnOffGridCompaction(m, v, offsBeforeDelete.get())) return true;
        const std::int32_t a = m.FindTrackIndexById(std::get<3>(v));
        const std::int32_t b = m.FindTrackIndexById(std::get<4>(v));
        if (std::get<0>(v) != kMixcutJunctionNotCoincident || a < 0 || b < 0) return false;
        const DoubleDropMatch dd = m.FindDoubleDrop(a, b, true);
        const auto unplayedDropMoved = [&](std::int32_t i, float drop) {
            const MixTrack& t = m.doc.tracks[static_cast<std::size_t>(i)];
            const float ratio = m.GetTrackSpeedRatio(i);
            for (const TrackItem* item : m.GetItemsOfTrack(i)) {
                if (drop >= item->offsetInTrack && drop <= item->offsetInTrack + item->length * ratio) return false;
            }
            const auto before = startsBeforeDelete->find(t.trackId);
            if (before != startsBeforeDelete->end() && std::fabs(t.startTime - before->second) > 0.001f) return true;
            const auto offClips = offClipsBeforeDelete->find(t.trackId);
            if (offClips == offClipsBeforeDelete->end()) return false;
            return std::any_of(offClips->second.begin(), offClips->second.end(),
                               [drop](const std::pair<float, float>& c) { return drop >= c.first && drop <= c.second; });
        };
        return dd.found && (unplayedDropMoved(a, dd.fromDrop) || unplayedDropMoved(b, dd.toDrop));
    };
    // Groups across tracks are the user's to make (the unit tests group across tracks), but the
    // validation names such a group by one of its clips, which the next clip edit may change.
    e.push_back({"GroupSelectedItems", EditUndo::Saves, [](MixModel& m, Rng&) {
                     const auto selected = static_cast<std::int32_t>(m.doc.selectedItems.size());
                     std::set<std::int32_t> tracks;
                     for (std::int32_t id : m.doc.selectedItems) {
                         if (const TrackItem* item = m.FindItemById(id)) tracks.insert(item->trackIndex);
                     }
                     if (tracks.size() > 1) return "GroupSelectedItems(" + Str(selected) + " selected) skipped: across tracks";
                     m.GroupSelectedItems();
                     return "GroupSelectedItems(" + Str(selected) + " selected)";
                 }, 3});
    e.push_back({"SplitSelectedItemsAt", EditUndo::Saves, [](MixModel& m, Rng& rng) {
                     const float time = TimeInAnyItem(m, rng, m.doc.selectedItems);
                     const std::int32_t count = m.SplitSelectedItemsAt(time);
                     return "SplitSelectedItemsAt(" + Str(time) + ") split " + Str(count);
                 }, 5, {kMixcutJunctionNotCoincident}, kPhotographedCuts});
    // A split moves no audio and no node, but the piece it adds is another clip that nodes in a
    // stretch of source two clips play may be read through.
    e.back().toleratesViolation = ClipsReplaySource;
    e.push_back({"SplitSelectedItemsAtPlayhead", EditUndo::Saves, [](MixModel& m, Rng& rng) {
                     const float time = TimeInAnyItem(m, rng, {});
                     m.SplitSelectedItemsAtPlayhead(time);
                     return "SplitSelectedItemsAtPlayhead(" + Str(time) + ")";
                 }, 4, {kMixcutJunctionNotCoincident}, kPhotographedCuts});
    e.back().toleratesViolation = ClipsReplaySource;
}

// ---- Adding, moving, re-aligning, resetting and relinking tracks ----------------------------

// Two small files of different content for relinks, in a folder of their own for the process.
struct RelinkFiles {
    std::string folder;
    std::string a;
    std::string b;

    RelinkFiles() {
        folder = (std::filesystem::temp_directory_path() / ("qrtn-relink-" + std::to_string(::getpid()))).string();
        std::filesystem::create_directories(folder);
        a = folder + "/relink-a.flac";
        b = folder + "/relink-b.flac";
        std::ofstream(a, std::ios::binary) << std::string(3000, 'a');
        std::ofstream(b, std::ios::binary) << std::string(4000, 'b');
    }
    ~RelinkFiles() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    RelinkFiles(const RelinkFiles&) = delete;
    RelinkFiles& operator=(const RelinkFiles&) = delete;
};

inline const RelinkFiles& SharedRelinkFiles() {
    static const RelinkFiles files;
    return files;
}

// A track as the import hands it over: analysed or still waiting, now and then with a duration
// no file has.
inline MixTrack RandomNewTrack(const MixModel& m, Rng& rng) {
    MixTrack t;
    t.filepath = "/music/new" + std::to_string(rng.Int(1, 1000)) + ".flac";
    t.duration = rng.Real(150.0f, 420.0f);
    if (rng.Chance(0.75)) {
        ApplyAnalysis(t, DrawAnalysis(rng, ResolveMasterTempo(m.doc.masterBPM), t.duration));
    } else {
        t.key = "...";
        t.analysisPending = true;
    }
    if (rng.Chance(0.05)) t.duration = rng.Chance(0.5) ? HostileFloat(rng) : 0.0f;
    return t;
}

// The length an analysis of the track covers: its own, so that no drop or section lies past
// its end (an analysis of a file never does); 240 s for a duration no file has.
inline float AnalysedLength(const MixTrack& t) { return std::isfinite(t.duration) && t.duration > 0.0f ? t.duration : 240.0f; }

// A head or surgical insertion as its caller makes it: save, insert, notify, or pop the saved
// entry when the insertion refuses. (Popping cannot give back a redo history the save dropped,
// so refusals are tried only while there is none.)
inline std::string InsertAsCaller(MixModel& m, Rng& rng, bool head) {
    MixTrack t = RandomNewTrack(m, rng);
    if (!t.analyzed) ApplyAnalysis(t, DrawAnalysis(rng, ResolveMasterTempo(m.doc.masterBPM), AnalysedLength(t)));  // the caller's rule
    std::int32_t k = 0;
    if (!head) {
        k = rng.Chance(0.8) ? m.ResolveInsertIndex(rng.Int(1, std::max(1, TrackCountOf(m)))) : rng.Int(-1, TrackCountOf(m) + 1);
        // Every caller takes its index from ResolveInsertIndex, which never splits a locked run:
        // only the indices the insertion refuses are drawn freely.
        if (k >= 1 && k <= TrackCountOf(m) && !m.CanInsertAt(k)) k = m.ResolveInsertIndex(k);
    }
    const std::string call = std::string(head ? "InsertTrackAtHead(" : "InsertTrackSurgical(") + "duration " +
                             Str(t.duration) + (t.analyzed ? ", analysed" : "") + (head ? "" : ", " + Str(k)) + ")";
    const bool mayRefuse = t.duration <= 0.0f || !std::isfinite(t.duration) || m.doc.tracks.empty() ||
                           (head && m.doc.firstTrackLocked) || (!head && (k <= 0 || k > TrackCountOf(m)));
    if (mayRefuse && m.CanRedo()) return call + " skipped: a refusal would drop the redo history";
    m.ForceSaveState("Insert Track");
    const std::int32_t id = head ? m.InsertTrackAtHead(t) : m.InsertTrackSurgical(t, k);
    if (id < 0) {
        m.PopLastState();
        return call + " refused";
    }
    m.NotifyChange(MixChangeKind::TrackAdded, head ? 0 : k);
    return call;
}

inline void AddTrackOrderEdits(std::vector<MixEdit>& e) {
    e.push_back({"AddTrack", EditUndo::Saves, [](MixModel& m, Rng& rng) {
                     const bool virtualDrop = rng.Chance(0.5);
                     // Its callers (the audition's inserts) hand over analysed tracks: an unanalysed one
                     // would be placed on the fallback weld, and its analysis would never move it.
                     MixTrack t = RandomNewTrack(m, rng);
                     if (!t.analyzed) ApplyAnalysis(t, DrawAnalysis(rng, ResolveMasterTempo(m.doc.masterBPM), AnalysedLength(t)));
                     m.AddTrack(t, virtualDrop);
                     return "AddTrack(duration " + Str(t.duration) + (t.analyzed ? ", analysed" : "") + ")";
                 }, 3});
    // As for the insertions below: a weld behind a clip compacted off the bar grid keeps the grid.
    e.back().toleratesViolation = JunctionAtOffGridCompaction;
    e.push_back({"AddTrackPending", EditUndo::Saves, [](MixModel& m, Rng& rng) {
                     MixTrack t = RandomNewTrack(m, rng);
                     t.analyzed = false;
                     t.isPositioned = false;
                     t.startTime = 0.0f;  // as the import builds it: the clip starts at 0
                     m.AddTrackPending(t, false, true, false);
                     return "AddTrackPending(duration " + Str(t.duration) + ")";
                 }, 2});
    e.push_back({"InsertTrackAtHead", EditUndo::Saves, [](MixModel& m, Rng& rng) { return InsertAsCaller(m, rng, true); }, 3});
    e.back().toleratesViolation = JunctionAtOffGridCompaction;
    e.push_back({"InsertTrackSurgical", EditUndo::Saves, [](MixModel& m, Rng& rng) { return InsertAsCaller(m, rng, false); }, 4});
    e.back().toleratesViolation = JunctionAtOffGridCompaction;
    e.push_back({"MoveSelectedTracks", EditUndo::Saves, [](MixModel& m, Rng& rng) {
                     const std::int32_t target = rng.Chance(0.1) ? rng.Pick(std::vector<std::int32_t>{-3, TrackCountOf(m) + 4})
                                                                : rng.Int(0, TrackCountOf(m));
                     m.MoveSelectedTracks(target);
                     return "MoveSelectedTracks(" + Str(target) + ")";
                 }, 6, {},
                 "a new junction is welded at the double drop without the virtual first drop the junction check "
                 "allows: one of two tracks without stored cuts may meet away from it"});
    e.back().toleratesViolation = JunctionWithoutStoredCuts;
    // A reset or rollback gives the track its clips back where its body puts them, and moves no
    // other track: a junction that met the drop of a clip compacted away from that place is left
    // apart from it.
    const auto resetTrackId = std::make_shared<std::int32_t>(-1);
    // The trackId of the track about to be reset when one of its clips lies off its body's place.
    const auto compactedTrackId = [](const MixModel& m, std::int32_t i) {
        if (!m.IsTrackIndex(i)) return -1;
        const MixTrack& t = m.doc.tracks[static_cast<std::size_t>(i)];
        for (const TrackItem* item : m.GetItemsOfTrack(i)) {
            if (std::fabs(item->startTime - (t.startTime + item->offsetInTrack / m.GetTrackSpeedRatio(i))) > 0.01f) return t.trackId;
        }
        return -1;
    };
    const auto atResetTrack = [resetTrackId](const MixModel&, const ViolationKey& v) {
        return std::get<0>(v) == kMixcutJunctionNotCoincident && *resetTrackId >= 0 &&
               (std::get<3>(v) == *resetTrackId || std::get<4>(v) == *resetTrackId);
    };
    e.push_back({"ResetTrack", EditUndo::Saves, [resetTrackId, compactedTrackId](MixModel& m, Rng& rng) {
                     const std::int32_t i = AnyTrackIndex(m, rng);
                     *resetTrackId = compactedTrackId(m, i);
                     m.ResetTrack(i);
                     return "ResetTrack(" + Str(i) + ")";
                 }, 2});
    e.back().toleratesViolation = atResetTrack;
    e.push_back({"RollbackTrackEdit", EditUndo::Saves, [resetTrackId, compactedTrackId](MixModel& m, Rng& rng) {
                     const std::int32_t i = AnyTrackIndex(m, rng);
                     *resetTrackId = compactedTrackId(m, i);
                     // The memento of a first clip edit, taken now or earlier (it is not undo state).
                     if (rng.Chance(0.5)) m.CaptureTrackEditMementoIfFirst(i);
                     m.RollbackTrackEdit(i);
                     return "RollbackTrackEdit(" + Str(i) + ")";
                 }, 2});
    e.back().toleratesViolation = atResetTrack;
    e.push_back({"RelinkTrackSource", EditUndo::Saves, [](MixModel& m, Rng& rng) {
                     const RelinkFiles& files = SharedRelinkFiles();
                     const std::int32_t i = AnyTrackIndex(m, rng);
                     std::string path = rng.Pick(std::vector<std::string>{files.a, files.b, files.folder + "/missing.flac", ""});
                     if (m.IsTrackIndex(i) && rng.Chance(0.2)) {
                         path = m.doc.tracks[static_cast<std::size_t>(i)].filepath;
                         std::replace(path.begin(), path.end(), '/', '\\');
                     }
                     RelinkOptions options{rng.Chance(0.7), rng.Chance(0.7), rng.Chance(0.3)};
                     // Dropping the analysis of a track in a locked run leaves its locked overlaps to the
                     // positioning that places it again, which does not keep them (see the report).
                     if (m.HasLockedTransition(i)) options.keepAnalysis = true;
                     m.RelinkTrackSource(i, path, options);
                     return "RelinkTrackSource(" + Str(i) + ", \"" + path + "\", keep " + Str(options.keepAnalysis) + ")";
                 }, 3, {kTrainBroken, kMixcutJunctionNotCoincident},
                 "a relink that drops the analysis takes the track out of the train until its new analysis arrives; "
                 "its neighbours are welded to each other only when the positioning runs again"});
    // The beat-grid editor's grid shift, as the arrow keys run it: its undo step, the body mark,
    // the moved grid origin, the re-alignment of the train and one notification.
    // What the edit left for its tolerance: the edited track and every track's start before it.
    struct GridEditScope {
        std::int32_t trackId = -1;
        std::map<std::int32_t, float> startsById;
    };
    const auto scope = std::make_shared<GridEditScope>();
    e.push_back({"GridEdit", EditUndo::Saves, [scope](MixModel& m, Rng& rng) {
                     *scope = {};
                     const std::int32_t i = AnyTrackIndex(m, rng);
                     if (!m.IsTrackIndex(i) || !m.doc.tracks[static_cast<std::size_t>(i)].analyzed) {
                         return "GridEdit(" + Str(i) + ") skipped: no analysed track";
                     }
                     // The grid origin stays inside the first bar.
                     const TrackAnalysis& grid = m.doc.tracks[static_cast<std::size_t>(i)].beatGrid;
                     const float origin = grid.firstBeatTime + grid.gridOffset;
                     const float shift = std::clamp(origin + rng.Real(-0.5f, 0.5f) * m.GetTrackBarDuration(i), 0.0f,
                                                    0.99f * m.GetTrackBarDuration(i)) - origin;
                     scope->trackId = m.doc.tracks[static_cast<std::size_t>(i)].trackId;
                     for (const MixTrack& t : m.doc.tracks) scope->startsById[t.trackId] = t.startTime;
                     BeatGridEditor editor(&m, nullptr);
                     editor.OpenMixTrack(i);
                     editor.ShiftGrid(shift);
                     return "GridEdit(" + Str(i) + ", origin " + Str(shift) + ")";
                 }, 3, {},
                 "the edited track moves by up to half a bar onto its neighbour's bar grid (the next bar line later where "
                 "its clips would go below 0); marking its "
                 "body edited photographs its cuts (see the clip edits); a double drop at a junction whose two tracks "
                 "moved apart meets again only after the recoincidence pass, and "
                 "the tail follows only within the bounds of its linked run (a successor locked to the edited track "
                 "moves alone, with the tail)"});
    e.back().toleratesViolation = [scope](const MixModel& m, const ViolationKey& v) {
        const std::int32_t a = m.FindTrackIndexById(scope->trackId);
        if (a < 0) return false;
        const auto shiftOf = [&](std::int32_t index) {
            const MixTrack& t = m.doc.tracks[static_cast<std::size_t>(index)];
            const auto before = scope->startsById.find(t.trackId);
            return before == scope->startsById.end() ? 0.0 : static_cast<double>(t.startTime) - before->second;
        };
        if (std::get<0>(v) == kMixcutJunctionNotCoincident) {
            // A junction of the edited track, whose cuts marking the body photographed, or one whose
            // two tracks moved apart (the edited track alone, or the tail).
            const std::int32_t from = m.FindTrackIndexById(std::get<3>(v));
            const std::int32_t to = m.FindTrackIndexById(std::get<4>(v));
            return from >= 0 && to >= 0 && (from == a || to == a || std::fabs(shiftOf(from) - shiftOf(to)) > 0.001);
        }
        if (std::get<0>(v) != kGridPhaseOffMaster) return false;
        // The edited track could not reach its left neighbour's grid, or the tail behind it could
        // not reach the edited track's.
        const std::int32_t x = m.FindTrackIndexById(std::get<1>(v));
        const auto phaseOf = [&m](std::int32_t index) {
            return m.TrackGridPhase(m.doc.tracks[static_cast<std::size_t>(index)], m.GetFirstItemOfTrack(index));
        };
        const auto apart = [&](std::int32_t p, std::int32_t q) {
            if (p < 0 || q < 0 || !(m.doc.tracks[static_cast<std::size_t>(p)].beatGrid.bpm > 0.0f) ||
                !(m.doc.tracks[static_cast<std::size_t>(q)].beatGrid.bpm > 0.0f)) {
                return false;
            }
            const double bar = m.GetBarDuration();
            double d = std::fmod(phaseOf(p) - phaseOf(q), bar);
            if (d > bar / 2) d -= bar;
            if (d < -bar / 2) d += bar;
            return std::fabs(d) > 0.001;
        };
        if (x == a) return apart(a, PlacedNeighbour(m, a, -1));
        return x > a && apart(PlacedNeighbour(m, a, 1), a);
    };
}

// ---- Item drags and edge trims, as the workspace drives them --------------------------------

// The release of an item drag or an edge trim: the transient chunks become items, the touched
// tracks are re-anchored, the transitions marked dirty and the first track pinned to 0; then the
// checkpoint is pushed with a validating notification when the model changed, or dropped.
inline bool ReleaseItemGesture(MixModel& m, const std::set<std::int32_t>& touched) {
    m.MaterializeTransientChunks();
    m.RecalcTrackStartsForItems(touched);
    m.InvalidateTransitions();
    m.RepinFirstTrackToZero();
    m.gesture.isInteractiveDrag = false;
    const bool changed = m.DragHasChanges();
    if (changed) {
        m.GetTransitions();  // the modifiers the moved windows assume, stored within the step
        m.EndDrag();
    } else {
        m.CancelDrag();
    }
    m.ResetDragState();
    if (changed) m.NotifyChange(MixChangeKind::Items, -1);
    return changed;
}

// Where a pass-through drag aims: inside, across or beside another clip of the item's track.
inline float PassThroughTarget(const MixModel& m, Rng& rng, const TrackItem& item) {
    std::vector<const TrackItem*> others;
    for (const TrackItem* other : m.GetItemsOfTrack(item.trackIndex)) {
        if (other->id != item.id) others.push_back(other);
    }
    if (others.empty() || rng.Chance(0.2)) return item.startTime + rng.Real(-6.0f, 6.0f) * m.GetBarDuration();
    const TrackItem& other = *rng.Pick(others);
    return other.startTime + rng.Real(-0.2f, 1.2f) * other.length - rng.Real(0.0f, 1.0f) * item.length;
}

// An automation crossing on a track whose clips, in timeline order, play its source out of order
// (a pass-through drag reorders them): its nodes already map to the timeline out of order.
inline bool ClipsOutOfSourceOrder(const MixModel& m, const ViolationKey& v) {
    if (std::get<0>(v) != kAutomationNodesMixTimeCrossed) return false;
    const std::int32_t i = m.FindTrackIndexById(std::get<1>(v));
    if (i < 0) return false;
    const std::vector<const TrackItem*> items = m.GetItemsOfTrack(i);
    for (std::size_t k = 1; k < items.size(); ++k) {
        if (items[k]->offsetInTrack < items[k - 1]->offsetInTrack) return true;
    }
    return false;
}

// A clip trimmed over the next clip of its track (trims stop at the source and the neighbouring
// tracks, not at the track's other clips) plays beside it: where the two overlap, the nodes of
// both map into the same stretch of the timeline, out of source order when the source between
// them was cut out.
inline bool ClipsOverlapOnTimeline(const MixModel& m, const ViolationKey& v) {
    if (std::get<0>(v) != kAutomationNodesMixTimeCrossed) return false;
    const std::int32_t i = m.FindTrackIndexById(std::get<1>(v));
    if (i < 0) return false;
    const std::vector<const TrackItem*> items = m.GetItemsOfTrack(i);
    for (std::size_t k = 1; k < items.size(); ++k) {
        if (items[k]->startTime < items[k - 1]->startTime + items[k - 1]->length - 0.001f) return true;
    }
    return false;
}

// Either of the two above: nodes in the stretch two clips play map through either, so nodes that
// any edit writes there may read as crossed.
inline bool NodesMapTwice(const MixModel& m, const ViolationKey& v) { return ClipsReplaySource(m, v) || ClipsOverlapOnTimeline(m, v); }

// The workspace's release snap of a pass-through drag: the clip lands with its beats on the
// master grid as it lay at the press (an unanalysed clip on whole bars from where it began), and
// its track is anchored on it again.
inline void SnapPassThroughOnRelease(MixModel& m, std::int32_t id, float phaseAtPress, float startAtPress) {
    const TrackItem* item = m.FindItemById(id);
    const float bar = m.GetBarDuration();
    if (item == nullptr || !(bar > 0.0f) || !m.IsTrackIndex(item->trackIndex)) return;
    const std::int32_t g = item->trackIndex;
    const MixTrack& track = m.doc.tracks[static_cast<std::size_t>(g)];
    float target = std::round((item->startTime - startAtPress) / bar) * bar + startAtPress;
    if (track.analyzed && track.beatGrid.bpm > 0.0f) {
        const float k = (track.beatGrid.firstBeatTime + track.beatGrid.gridOffset - item->offsetInTrack) / m.GetTrackSpeedRatio(g);
        target = std::round((k + item->startTime - phaseAtPress) / bar) * bar + phaseAtPress - k;
    }
    target = std::max(0.0f, target);
    if (!(std::fabs(target - item->startTime) > 1e-4f)) return;
    if (std::fabs(m.SubItemEat(id, target).delta) > 1e-4f) m.RecalcTrackStart(g);
}

inline void AddItemDragEdits(std::vector<MixEdit>& e) {
    // Press, one to four pointer moves (now and then a last one back to where the drag began),
    // release. Kinds: 0 a plain move, 1 a set moved by pointer deltas, 2 the pass-through drag.
    e.push_back({"DragItems", EditUndo::Saves, [](MixModel& m, Rng& rng) {
                     const std::int32_t kind = rng.Int(0, 2);
                     std::int32_t id = AnyItemId(m, rng);
                     // The workspace moves a main-edge clip (and any clip of a locked track) with the train,
                     // not by these moves; the pass-through drag takes any clip.
                     for (std::int32_t tries = 0; kind != 2 && m.IsMainEdgeItem(id) && tries < 8; ++tries) id = AnyItemId(m, rng);
                     std::set<std::int32_t> ids{id};
                     if (kind == 1) {
                         const std::int32_t more = rng.Int(0, 2);
                         for (std::int32_t k = 0; k < more; ++k) {
                             const std::int32_t other = AnyItemId(m, rng);
                             if (!m.IsMainEdgeItem(other)) ids.insert(other);
                         }
                     }
                     const TrackItem* item = m.FindItemById(id);
                     const TrackItem start = item != nullptr ? *item : TrackItem{};
                     std::string call = std::string("DragItems(") + (kind == 0 ? "move" : kind == 1 ? "set" : "pass-through") +
                                        ", " + Str(id) + ", " + Str(static_cast<std::int32_t>(ids.size())) + " ids:";
                     const float phaseAtPress = m.GetMasterGridPhase();
                     m.BeginDrag();
                     m.gesture.isInteractiveDrag = true;
                     float moved = 0.0f;  // what the set moves applied so far
                     const std::int32_t moves = rng.Int(1, 4);
                     for (std::int32_t k = 0; k < moves; ++k) {
                         const bool back = k == moves - 1 && k > 0 && rng.Chance(0.25);
                         float to = kind == 2 && item != nullptr ? PassThroughTarget(m, rng, start)
                                                                 : start.startTime + rng.Real(-6.0f, 6.0f) * m.GetBarDuration();
                         if (rng.Chance(0.05)) to = HostileFloat(rng);
                         if (back) to = start.startTime;
                         call += " " + Str(to);
                         if (kind == 0) {
                             m.MoveItem(id, to, {});
                         } else if (kind == 1) {
                             moved += m.MoveItemsBy(ids, to - start.startTime - moved);
                         } else {
                             m.SubItemEat(id, to);
                         }
                     }
                     if (kind == 2 && item != nullptr) SnapPassThroughOnRelease(m, id, phaseAtPress, start.startTime);
                     return call + (ReleaseItemGesture(m, ids) ? ") pushed" : ") dropped");
                 }, 10, {kAutomationNodesMixTimeCrossed, kTrainBroken, kLockedOverlapNotPreserved, kMixcutJunctionNotCoincident,
                         kGridPhaseOffMaster, kFirstTrackNotAtZero, kTransitionInverted, kTransitionPastVisibleBody},
                 "these are the model's steps of a drag only: the workspace's train move, its release snap onto the "
                 "master bar grid and its eat finish (restoring the eaten track's transitions and shifting the tail) "
                 "keep the train coupled, and are not part of the model; a pass-through drag also reorders a track's "
                 "clips, so its nodes map to the timeline out of source order", nullptr, "the moves of a drag that came back to where it began have notified"});
    // Press on one edge, one to four pointer moves, release. Now and then the seam between two
    // touching clips: the right trim of the left one, then the left trim of the right one.
    e.push_back({"TrimItem", EditUndo::Saves, [](MixModel& m, Rng& rng) {
                     const std::int32_t id = AnyItemId(m, rng);
                     bool left = rng.Chance(0.5);
                     const bool snap = rng.Chance(0.3);
                     const TrackItem* item = m.FindItemById(id);
                     const float edge = item == nullptr ? 0.0f : left ? item->startTime : item->startTime + item->length;
                     std::int32_t seamId = 0;
                     if (item != nullptr && rng.Chance(0.3)) {
                         for (const TrackItem* other : m.GetItemsOfTrack(item->trackIndex)) {
                             if (other->id != id && std::fabs(other->startTime - (item->startTime + item->length)) <= 0.001f) seamId = other->id;
                         }
                     }
                     if (seamId != 0) {
                         left = false;
                         const float seam = item->startTime + item->length;
                         std::string call = "TrimSeam(" + Str(id) + ", " + Str(seamId) + ", snap " + Str(snap) + ":";
                         m.BeginDrag();
                         m.gesture.isInteractiveDrag = true;
                         const std::int32_t moves = rng.Int(1, 4);
                         for (std::int32_t k = 0; k < moves; ++k) {
                             const float to = seam + rng.Real(-4.0f, 4.0f) * m.GetBarDuration();
                             call += " " + Str(to);
                             m.TrimItemRight(id, to, snap);
                             m.TrimItemLeft(seamId, to, snap);
                         }
                         return call + (ReleaseItemGesture(m, {id, seamId}) ? ") pushed" : ") dropped");
                     }
                     std::string call = std::string("TrimItem") + (left ? "Left(" : "Right(") + Str(id) + ", snap " + Str(snap) + ":";
                     m.BeginDrag();
                     m.gesture.isInteractiveDrag = true;
                     const std::int32_t moves = rng.Int(1, 4);
                     for (std::int32_t k = 0; k < moves; ++k) {
                         float to = edge + rng.Real(-6.0f, 6.0f) * m.GetBarDuration();
                         if (rng.Chance(0.05)) to = HostileFloat(rng);
                         call += " " + Str(to);
                         if (left) {
                             m.TrimItemLeft(id, to, snap);
                         } else {
                             m.TrimItemRight(id, to, snap);
                         }
                     }
                     return call + (ReleaseItemGesture(m, {id}) ? ") pushed" : ") dropped");
                 }, 8, {kMixcutJunctionNotCoincident},
                 "a trim past a track's own mix-cut leaves the cut to the workspace's edge-trim steps at a mix-cut, which "
                 "move the cut and its neighbour's along and are not part of the model's trim; on a track whose clips a "
                 "pass-through drag put out of source order or over source another clip plays, a trim changes which clip "
                 "a node maps through, and a clip trimmed over the next one maps its nodes beside that one's",
                 nullptr, "the trims of a drag that changed nothing in the end have notified"});
    e.back().toleratesViolation = NodesMapTwice;
}

}  // namespace qrtn::test

#include "support/MixEditHarnessTransitions.h"

namespace qrtn::test {

// ---- The edits ------------------------------------------------------------------------------

// Automation copy and paste, and trims whose fade follows the edge (MixEditHarnessAutomation.h).
inline void AddAutomationEdits(std::vector<MixEdit>& e);
// Mix-cut gestures and clip drags that keep the cuts (MixEditHarnessMixCut.h).
inline void AddMixCutEdits(std::vector<MixEdit>& e);
// Edge trims at double drops, "Apply Default DD", re-welds and refits (MixEditHarnessDoubleDrop.h).
inline void AddDoubleDropEdits(std::vector<MixEdit>& e);


inline std::vector<MixEdit> StandardMixEdits() {
    std::vector<MixEdit> e;
    e.push_back({"SetMasterBPM", EditUndo::Saves, [](MixModel& m, Rng& rng) {
                     float bpm = rng.Pick(std::vector<float>{87.0f, 170.0f, 172.0f, 174.0f, 175.0f, 180.0f, 348.0f, 0.0f, -5.0f});
                     if (rng.Chance(0.15)) bpm = m.doc.masterBPM;
                     if (rng.Chance(0.1)) bpm = HostileFloat(rng);
                     m.SetMasterBPM(bpm);
                     return "SetMasterBPM(" + Str(bpm) + ")";
                 }, 6});
    e.push_back({"SetProfileId", EditUndo::Saves, [](MixModel& m, Rng& rng) {
                     const std::string id = rng.Pick(std::vector<std::string>{"dnb", "house", "dubstep", "hiphop", "", "nope"});
                     float bpm = rng.Pick(std::vector<float>{174.0f, 128.0f, 140.0f, 90.0f});
                     if (rng.Chance(0.5)) bpm = m.doc.masterBPM;
                     if (rng.Chance(0.1)) bpm = HostileFloat(rng);
                     m.SetProfileId(bpm, id);
                     return "SetProfileId(" + Str(bpm) + ", \"" + id + "\")";
                 }});
    e.push_back({"SetFirstTrackLocked", EditUndo::Saves, [](MixModel& m, Rng& rng) {
                     const bool v = rng.Chance(0.5);
                     m.SetFirstTrackLocked(v);
                     return "SetFirstTrackLocked(" + Str(v) + ")";
                 }});
    e.push_back({"SetLastTrackLocked", EditUndo::Saves, [](MixModel& m, Rng& rng) {
                     const bool v = rng.Chance(0.5);
                     m.SetLastTrackLocked(v);
                     return "SetLastTrackLocked(" + Str(v) + ")";
                 }});
    e.push_back({"ToggleTransitionLock", EditUndo::Saves, [](MixModel& m, Rng& rng) {
                     const std::int32_t i = AnyTransitionIndex(m, rng);
                     m.ToggleTransitionLock(i);
                     return "ToggleTransitionLock(" + Str(i) + ")";
                 }, 10});
    e.push_back({"UnlockChain", EditUndo::Saves, [](MixModel& m, Rng& rng) {
                     const std::int32_t i = AnyTrackIndex(m, rng);
                     m.UnlockChain(i);
                     return "UnlockChain(" + Str(i) + ")";
                 }});
    e.push_back({"SetChainName", EditUndo::Saves, [](MixModel& m, Rng& rng) {
                     const std::int32_t i = AnyTrackIndex(m, rng);
                     const std::string name = rng.Pick(std::vector<std::string>{"", "Warm-up", "Ünïcode", "bad \xff\xfe utf8"});
                     m.SetChainName(i, name);
                     return "SetChainName(" + Str(i) + ", \"" + name + "\")";
                 }});
    e.push_back({"ClearChainName", EditUndo::Saves, [](MixModel& m, Rng& rng) {
                     const std::int32_t i = AnyTrackIndex(m, rng);
                     m.ClearChainName(i);
                     return "ClearChainName(" + Str(i) + ")";
                 }});
    e.push_back({"ApplyTransitionPreset", EditUndo::Saves, [](MixModel& m, Rng& rng) {
                     const std::int32_t i = AnyTransitionIndex(m, rng);
                     m.ApplyTransitionPreset(i, RandomPreset(rng));
                     return "ApplyTransitionPreset(" + Str(i) + ")";
                 }, 6});
    // The preset writes its nodes in source time; on a track whose clips play a stretch twice (a
    // paste over its own source, a clip trimmed over the next), those in the stretch map through
    // either clip.
    e.back().toleratesViolation = NodesMapTwice;
    e.push_back({"MoveTransition", EditUndo::Saves, [](MixModel& m, Rng& rng) {
                     const std::int32_t i = AnyTransitionIndex(m, rng);
                     const MixTransition* t = std::as_const(m).GetTransition(i);
                     float to = (t != nullptr ? t->startTime : 0.0f) + rng.Real(-12.0f, 12.0f) * m.GetBarDuration();
                     if (rng.Chance(0.1)) to = HostileFloat(rng);
                     const bool free = rng.Chance(0.3);
                     const bool carry = rng.Chance(0.5);
                     m.MoveTransition(i, to, free, carry);
                     return "MoveTransition(" + Str(i) + ", " + Str(to) + ", " + Str(free) + ", " + Str(carry) + ")";
                 }, 10});
    // No user-level caller of its own yet: stands in for the edits that reorder the train and
    // lay it out again (undo save, then the layout, then one notification). Like the sort, it
    // makes the cuts of every junction meet on the line the welds kept (the layout measures a
    // stored cut against a neighbour that still stands at its old place), and widens a clip
    // trimmed short of the drop its new weld lines up.
    e.push_back({"RecalculatePositions", EditUndo::Saves, [](MixModel& m, Rng&) {
                     if (m.doc.tracks.empty()) return std::string("RecalculatePositions() on an empty mix");
                     m.ForceSaveState("Recalculate Positions");
                     m.RecalculatePositions();
                     RecoincidePlacedJunctionCuts(m);
                     WidenPlacedClipsToDoubleDrops(m);
                     m.NotifyChange(MixChangeKind::General, -1);
                     return std::string("RecalculatePositions()");
                 }, 3});
    // Positioning falls back to the common weld where a split track's clips no longer share one
    // audio timeline (after compacting), as the reorders do.
    e.back().toleratesViolation = JunctionWithoutStoredCuts;
    // The analysis of a waiting track arrives, as the application applies it: no undo entry,
    // the track analysed, the positioning job run (whole, or in budget-1 steps as project
    // finalisation runs it), one notification.
    e.push_back({"AnalysisArrives", EditUndo::Background, [](MixModel& m, Rng& rng) {
                     std::vector<std::int32_t> pending;
                     for (std::int32_t i = 0; i < TrackCountOf(m); ++i) {
                         if (!m.doc.tracks[static_cast<std::size_t>(i)].analyzed) pending.push_back(i);
                     }
                     if (pending.empty()) return std::string("AnalysisArrives() with nothing pending");
                     const std::int32_t i = rng.Pick(pending);
                     MixTrack& t = m.doc.tracks[static_cast<std::size_t>(i)];
                     ApplyAnalysis(t, DrawAnalysis(rng, ResolveMasterTempo(m.doc.masterBPM), t.duration));
                     const bool stepped = rng.Chance(0.5);
                     if (stepped) {
                         PositioningJob job;
                         while (!m.RecalculateAllPositionsStep(job, 1)) {
                         }
                     } else {
                         m.RecalculateAllPositions();
                     }
                     m.NotifyChanged();
                     return "AnalysisArrives(" + Str(i) + (stepped ? ", budget 1)" : ")");
                 }, 4, {kMixcutJunctionNotCoincident},
                 "the job welds a track after one in a locked chain, or beside a double drop found only through "
                 "a virtual drop, with the common weld: such a junction's mix-cuts meet after the repair passes"});
    e.push_back({"SortByKey", EditUndo::Saves, [](MixModel& m, Rng& rng) {
                     const bool ascending = rng.Chance(0.5);
                     m.SortByKey(ascending);
                     return "SortByKey(" + Str(ascending) + ")";
                 }, 4, {},
                 "the positioning that lays the sorted train out falls back to the common weld where a double drop "
                 "would collide with the same deck or cannot be trimmed: a junction of two tracks without stored cuts "
                 "then meets away from their drops; a track whose clips replay a stretch of source (a split and "
                 "a paste) maps that stretch's nodes twice once it is welded anew",
                 "with both ends locked and fewer than two tracks between, it only notifies Selection"});
    e.back().toleratesViolation = [](const MixModel& m, const ViolationKey& v) {
        return JunctionWithoutStoredCuts(m, v) || ClipsReplaySource(m, v);
    };
    e.push_back({"RemoveTrack", EditUndo::Saves, [](MixModel& m, Rng& rng) {
                     const std::int32_t i = AnyTrackIndex(m, rng);
                     const std::int32_t mode = rng.Int(0, 1);
                     m.RemoveTrack(i, mode);
                     return "RemoveTrack(" + Str(i) + ", " + Str(mode) + ")";
                 }, 3, {}, "a locked pair that meets again keeps its locked overlap, cuts or not"});
    // The re-weld is the insertions' double-drop weld: behind a clip compacted off the bar grid
    // (kept with its automation, mode 1) it keeps the grid.
    e.back().toleratesViolation = [](const MixModel& m, const ViolationKey& v) {
        return LockedPairMetAgain(m, v) || JunctionAtOffGridCompaction(m, v);
    };
    e.push_back({"RemoveSelectedTracks", EditUndo::Saves, [](MixModel& m, Rng& rng) {
                     const std::int32_t mode = rng.Int(0, 1);
                     m.RemoveSelectedTracks(mode);
                     return "RemoveSelectedTracks(" + Str(mode) + ")";
                 }, 3, {}, "a locked pair that meets again keeps its locked overlap, cuts or not",
                 "a selection of only stale indices is emptied"});
    e.back().toleratesViolation = [](const MixModel& m, const ViolationKey& v) {
        return LockedPairMetAgain(m, v) || JunctionAtOffGridCompaction(m, v);
    };
    // The master panel: the target (wheel steps of 0.5 LUFS) and the normalisation switch. Neither
    // takes an undo entry; both recompute the auto gains and notify Loudness.
    e.push_back({"SetNormalizeTargetLufs", EditUndo::Background, [](MixModel& m, Rng& rng) {
                     float lufs = std::round(rng.Real(-45.0f, 5.0f) * 2.0f) / 2.0f;
                     if (rng.Chance(0.15)) lufs = m.doc.normalizeTargetLufs;
                     if (rng.Chance(0.1)) lufs = HostileFloat(rng);
                     m.SetNormalizeTargetLufs(lufs);
                     return "SetNormalizeTargetLufs(" + Str(lufs) + ")";
                 }, 2});
    e.push_back({"ToggleNormalizeMix", EditUndo::Background, [](MixModel& m, Rng&) {
                     m.doc.normalizeMixEnabled = !m.doc.normalizeMixEnabled;
                     m.RecomputeAutoGains();
                     m.NotifyChange(MixChangeKind::Loudness, -1);
                     return "ToggleNormalizeMix(" + Str(m.doc.normalizeMixEnabled) + ")";
                 }, 2});
    e.push_back({"ClearAll", EditUndo::Saves, [](MixModel& m, Rng&) {
                     m.ClearAll();
                     return std::string("ClearAll()");
                 }, 1});

    // Selection: no undo entry of its own; snapshots carry it.
    e.push_back({"SelectTrack", EditUndo::Never, [](MixModel& m, Rng& rng) {
                     const std::int32_t i = AnyTrackIndex(m, rng);
                     const bool additive = rng.Chance(0.3);
                     m.SelectTrack(i, additive);
                     return "SelectTrack(" + Str(i) + ", " + Str(additive) + ")";
                 }});
    e.push_back({"SelectTrackRange", EditUndo::Never, [](MixModel& m, Rng& rng) {
                     const std::int32_t a = AnyTrackIndex(m, rng);
                     const std::int32_t b = AnyTrackIndex(m, rng);
                     m.SelectTrackRange(a, b);
                     return "SelectTrackRange(" + Str(a) + ", " + Str(b) + ")";
                 }});
    e.push_back({"SelectItem", EditUndo::Never, [](MixModel& m, Rng& rng) {
                     const std::int32_t id = AnyItemId(m, rng);
                     m.SelectItem(id);
                     return "SelectItem(" + Str(id) + ")";
                 }});
    e.push_back({"SetItemSelection", EditUndo::Never, [](MixModel& m, Rng& rng) {
                     std::set<std::int32_t> ids;
                     const std::int32_t count = rng.Int(0, 3);
                     for (std::int32_t k = 0; k < count; ++k) ids.insert(AnyItemId(m, rng));
                     m.SetItemSelection(ids);
                     return "SetItemSelection(" + Str(count) + " ids)";
                 }});
    e.push_back({"SetSelectedIndex", EditUndo::Never, [](MixModel& m, Rng& rng) {
                     const std::int32_t i = AnyTrackIndex(m, rng);
                     m.SetSelectedIndex(i);
                     return "SetSelectedIndex(" + Str(i) + ")";
                 }});
    e.push_back({"ToggleItemSelection", EditUndo::Never, [](MixModel& m, Rng& rng) {
                     const std::int32_t id = AnyItemId(m, rng);
                     m.ToggleItemSelection(id);
                     return "ToggleItemSelection(" + Str(id) + ")";
                 }});
    e.push_back({"ClearSelection", EditUndo::Never, [](MixModel& m, Rng&) {
                     m.ClearSelection();
                     return std::string("ClearSelection()");
                 }});
    e.push_back({"DeselectTrack", EditUndo::Never, [](MixModel& m, Rng& rng) {
                     const std::int32_t i = AnyTrackIndex(m, rng);
                     m.DeselectTrack(i);
                     return "DeselectTrack(" + Str(i) + ")";
                 }});
    AddItemEdits(e);
    AddTrackOrderEdits(e);
    AddTransitionEdits(e);
    AddAutomationEdits(e);
    AddMixCutEdits(e);
    AddDoubleDropEdits(e);
    return e;
}

// ---- The runner ------------------------------------------------------------------------------

struct EditSequenceResult {
    bool ok = true;
    std::int32_t failedStep = -1;  // the edit that failed; steps for the final undo and redo walk
    std::string message;
    std::vector<std::string> trace;  // the calls made, in order
    // Per edit name: how often it left an undo entry, and how often none.
    std::map<std::string, std::pair<std::int32_t, std::int32_t>> outcomes;
    // Edits whose end the model's edit guard mended with its repairs (a refusal fails the run).
    std::int32_t guardRepairs = 0;
};

namespace edit_harness_detail {

inline std::int32_t IdAt(const MixModel& m, std::int32_t index) {
    const MixTrack* t = m.GetTrack(index);
    return t != nullptr ? t->trackId : -1;
}

inline std::set<ViolationKey> BlockingViolations(const MixModel& m) {
    std::as_const(m).GetTransitions();  // the transition checks run on a current list only
    std::set<ViolationKey> out;
    for (const InvariantViolation& v : m.ValidateInvariants("property")) {
        if (!IsBlockingInvariantKind(v.kind)) continue;
        out.insert({v.kind, v.trackId, v.itemId, IdAt(m, v.fromIndex), IdAt(m, v.toIndex)});
    }
    return out;
}

// The bar phase of every placed track with a grid, by trackId, and the bar they are taken in.
struct GridPhases {
    double bar = 0.0;
    double master = 0.0;
    std::map<std::int32_t, double> byId;
    // The timeline phase of each set cut of a placed body-edited track, by trackId: in, out.
    std::map<std::int32_t, std::pair<double, double>> cutsById;
    // How far the stored in-cut lies after the stored out-cut, in seconds, for each pair of placed
    // neighbours that both store theirs, by trackIds; whether the clips reach them or not.
    std::map<std::pair<std::int32_t, std::int32_t>, double> storedCutGaps;
};

inline GridPhases CaptureGridPhases(const MixModel& m) {
    GridPhases out;
    out.bar = m.GetBarDuration();
    for (std::size_t i = 0; i < m.doc.tracks.size(); ++i) {
        const MixTrack& t = m.doc.tracks[i];
        if (!t.IsPlaced() || !(t.beatGrid.bpm > 0.0f)) continue;
        out.byId[t.trackId] = m.TrackGridPhase(t, m.GetFirstItemOfTrack(static_cast<std::int32_t>(i)));
        if (!t.bodyUserEdited || !(out.bar > 0.0)) continue;
        const auto phaseOf = [&](float cut) {
            if (!IsFiniteTime(cut)) return std::numeric_limits<double>::quiet_NaN();
            const double p = std::fmod(t.startTime + static_cast<double>(cut) * out.bar, out.bar);
            return p < 0.0 ? p + out.bar : p;
        };
        out.cutsById[t.trackId] = {phaseOf(t.cutInTrackTime), phaseOf(t.cutOutTrackTime)};
        const MixTrack* next = m.GetTrack(PlacedNeighbour(m, static_cast<std::int32_t>(i), 1));
        if (next != nullptr && next->bodyUserEdited && IsFiniteTime(t.cutOutTrackTime) && IsFiniteTime(next->cutInTrackTime)) {
            out.storedCutGaps[{t.trackId, next->trackId}] = (next->startTime + static_cast<double>(next->cutInTrackTime) * out.bar) -
                                                           (t.startTime + static_cast<double>(t.cutOutTrackTime) * out.bar);
        }
    }
    out.master = m.GetMasterGridPhase();
    return out;
}

// Whether two phases of one capture lie apart by more than the grid check allows.
inline bool PhasesApart(const GridPhases& p, double a, double b) {
    if (!(p.bar > 0.0)) return false;
    double d = std::fmod(a - b, p.bar);
    if (d > p.bar / 2) d -= p.bar;
    if (d < -p.bar / 2) d += p.bar;
    return std::fabs(d) > p.bar / 16;
}

// A weld lines a track up with its placed left neighbour's bar grid (a new track's, or the right
// part of the train behind a weld), so a neighbour already off the master phase before the edit
// hands its phase on: the tracks that now share the phase of a placed run reaching back to such
// a neighbour carry the old violation, not a new one.
inline bool InheritsGridPhase(const MixModel& m, const GridPhases& post, const std::set<ViolationKey>& preViolations,
                              const ViolationKey& v) {
    if (std::get<0>(v) != kGridPhaseOffMaster) return false;
    const auto x = post.byId.find(std::get<1>(v));
    if (x == post.byId.end()) return false;
    for (std::int32_t k = m.FindTrackIndexById(std::get<1>(v)) - 1; k >= 0; --k) {
        const auto left = post.byId.find(m.doc.tracks[static_cast<std::size_t>(k)].trackId);
        if (left == post.byId.end()) continue;  // no place or no grid
        if (PhasesApart(post, left->second, x->second)) return false;
        if (preViolations.count({kGridPhaseOffMaster, left->first, -1, -1, -1}) != 0) return true;
    }
    return false;
}

// The grid check measures every track against the first placed one. An edit that puts another
// track first (a move, a removal) keeps the mix's phase relations, but names the other side of
// an old split as off the grid: a track that already lay off the new reference track's phase
// before the edit carries an old violation, not a new one.
inline bool SplitFromReferenceBefore(const MixModel& m, const GridPhases& pre, const ViolationKey& v) {
    if (std::get<0>(v) != kGridPhaseOffMaster) return false;
    std::int32_t reference = -1;
    for (const MixTrack& t : m.doc.tracks) {
        if (t.IsPlaced() && t.beatGrid.bpm > 0.0f) {
            reference = t.trackId;
            break;
        }
    }
    const auto x = pre.byId.find(std::get<1>(v));
    const auto r = pre.byId.find(reference);
    return x != pre.byId.end() && r != pre.byId.end() && PhasesApart(pre, x->second, r->second);
}

// The placed tracks that shared a track's phase before the edit and now stand in one run before
// it move as one: when that run begins right after a track that lay off their phase before the
// edit, a weld that brought that side onto the master phase carried the run along, off by the
// same old amount. The split is old.
inline bool SplitFromLeftNeighbourBefore(const MixModel& m, const GridPhases& pre, const GridPhases& post,
                                         const ViolationKey& v) {
    if (std::get<0>(v) != kGridPhaseOffMaster) return false;
    const auto x = pre.byId.find(std::get<1>(v));
    const auto xNow = post.byId.find(std::get<1>(v));
    if (x == pre.byId.end() || xNow == post.byId.end()) return false;
    for (std::int32_t k = m.FindTrackIndexById(std::get<1>(v)) - 1; k >= 0; --k) {
        const auto left = pre.byId.find(m.doc.tracks[static_cast<std::size_t>(k)].trackId);
        const auto leftNow = post.byId.find(m.doc.tracks[static_cast<std::size_t>(k)].trackId);
        if (left == pre.byId.end() || leftNow == post.byId.end()) continue;  // no place, no grid, or new
        if (PhasesApart(pre, left->second, x->second)) return true;           // the run ends at an old split
        if (PhasesApart(post, leftNow->second, xNow->second)) return false;   // the edit split the run
    }
    return false;
}

// The junction check's tolerance, seconds.
inline constexpr double kJunctionCheckTolerance = 0.1;

// A reorder welds a block by whole bars to keep its own grid phase, so a block that already lay
// off its new left neighbour's phase before the edit meets it with its drops a fraction of a
// bar apart: the old split, not a new fault. A new master tempo stretches that fraction of a bar
// into more seconds, which the check may see for the first time.
inline bool JunctionAcrossOldSplit(const GridPhases& pre, const GridPhases& post, const ViolationKey& v) {
    if (std::get<0>(v) != kMixcutJunctionNotCoincident) return false;
    const auto from = pre.byId.find(std::get<3>(v));
    const auto to = pre.byId.find(std::get<4>(v));
    if (from == pre.byId.end() || to == pre.byId.end() || !(pre.bar > 0.0)) return false;
    // Apart by more than the junction check allows at the bar the edit left, which a long master
    // bar makes less than the grid check's sixteenth of a bar.
    double d = std::fmod(from->second - to->second, pre.bar);
    if (d > pre.bar / 2) d -= pre.bar;
    if (d < -pre.bar / 2) d += pre.bar;
    const double scale = post.bar > 0.0 ? post.bar / pre.bar : 1.0;
    return std::fabs(d) * scale > kJunctionCheckTolerance;
}

// A track that lay off another's phase before the edit and still lies off it by the same amount,
// while that other track now shares the master phase (a new head welded to its side of an old
// split, say), carries the old split: the edit moved the reference, not the track.
inline bool SplitKeptFromBefore(const GridPhases& pre, const GridPhases& post, const ViolationKey& v) {
    if (std::get<0>(v) != kGridPhaseOffMaster) return false;
    const auto xPre = pre.byId.find(std::get<1>(v));
    const auto xPost = post.byId.find(std::get<1>(v));
    if (xPre == pre.byId.end() || xPost == post.byId.end()) return false;
    for (const auto& [id, yPost] : post.byId) {
        const auto yPre = pre.byId.find(id);
        if (id == std::get<1>(v) || yPre == pre.byId.end() || PhasesApart(post, yPost, post.master)) continue;
        if (PhasesApart(pre, xPre->second, yPre->second) &&
            !PhasesApart(post, (xPost->second - yPost) - (xPre->second - yPre->second), 0.0)) {
            return true;
        }
    }
    return false;
}

// The grid check's sixteenth of a bar is a hard edge: a track that an edit tolerated off the grid
// left within a rounding hair of it (a drag without the workspace's release snap, say) crosses it
// when a later edit moves it there and back by whole bars, whose float sums differ by an ulp or
// two of the timeline time. The track did not move off the grid: the old offset did.
inline constexpr double kTimelineRounding = 1e-3;

inline bool GridPhaseAtTheEdgeBefore(const GridPhases& pre, const GridPhases& post, const ViolationKey& v) {
    if (std::get<0>(v) != kGridPhaseOffMaster || !(pre.bar > 0.0) || std::fabs(pre.bar - post.bar) > 1e-9) return false;
    const auto x = pre.byId.find(std::get<1>(v));
    const auto xNow = post.byId.find(std::get<1>(v));
    if (x == pre.byId.end() || xNow == post.byId.end()) return false;
    const auto wrapped = [&pre](double d) {
        d = std::fmod(d, pre.bar);
        if (d > pre.bar / 2) d -= pre.bar;
        if (d < -pre.bar / 2) d += pre.bar;
        return d;
    };
    const double before = wrapped(x->second - pre.master);
    const double after = wrapped(xNow->second - post.master);
    return std::fabs(before) > pre.bar / 16 - kTimelineRounding && std::fabs(after - before) < kTimelineRounding;
}

// The junction check reads a stored cut only where the pair's clips reach it: a pair whose stored
// cuts already lay apart before the edit, and now meet the check apart by as much, is an old split
// that the edit brought into view (a clip widened to its cut, say), not one it made.
inline bool StoredCutsApartBefore(const MixModel& m, const GridPhases& pre, const GridPhases& post, const ViolationKey& v) {
    if (std::get<0>(v) != kMixcutJunctionNotCoincident) return false;
    const auto before = pre.storedCutGaps.find({std::get<3>(v), std::get<4>(v)});
    const auto after = post.storedCutGaps.find({std::get<3>(v), std::get<4>(v)});
    if (before == pre.storedCutGaps.end() || after == post.storedCutGaps.end() ||
        !(std::fabs(before->second) > kJunctionCheckTolerance) || !(std::fabs(after->second - before->second) < kTimelineRounding)) {
        return false;
    }
    // The check now reads both stored cuts, not a drop in place of one.
    const std::int32_t a = m.FindTrackIndexById(std::get<3>(v));
    const std::int32_t b = m.FindTrackIndexById(std::get<4>(v));
    if (a < 0 || b < 0) return false;
    return m.MixCutInRange(a, 1, m.doc.tracks[static_cast<std::size_t>(a)].cutOutTrackTime) &&
           m.MixCutInRange(b, 0, m.doc.tracks[static_cast<std::size_t>(b)].cutInTrackTime);
}

// The cuts of a body-edited track keep their timeline place when its grid moves without the track
// (a grid edit of the track that sets the master phase), and a weld honours stored cuts: a track
// welded at a cut that already lay off the master phase (or off its own track's grid) before the
// edit takes that cut's phase, and one welded at its own in-cut that lay off its own grid lands off
// by as much. The split is old, carried by the cut, and so is that of the tracks welded behind.
inline bool WeldedAtOffGridCut(const MixModel& m, const GridPhases& pre, const GridPhases& post, const ViolationKey& v) {
    if (std::get<0>(v) != kGridPhaseOffMaster) return false;
    const std::int32_t x = m.FindTrackIndexById(std::get<1>(v));
    const auto phase = post.byId.find(std::get<1>(v));
    if (x < 0 || phase == post.byId.end()) return false;
    const auto offGridBefore = [&](std::int32_t neighbour, bool out) {
        if (neighbour < 0) return false;
        const std::int32_t id = m.doc.tracks[static_cast<std::size_t>(neighbour)].trackId;
        const auto now = post.cutsById.find(id);
        if (now == post.cutsById.end()) return false;
        const double is = out ? now->second.second : now->second.first;
        if (!std::isfinite(is) || PhasesApart(post, is, phase->second)) return false;
        const auto before = pre.cutsById.find(id);
        if (before == pre.cutsById.end()) {
            // A new track (a copy) brings its cuts with it: off its own grid, they are old.
            const auto grid = post.byId.find(id);
            return !pre.byId.contains(id) && grid != post.byId.end() && PhasesApart(post, is, grid->second);
        }
        const double was = out ? before->second.second : before->second.first;
        if (!std::isfinite(was)) return false;
        if (PhasesApart(pre, was, pre.master)) return true;
        // A cut that lay off its own track's grid, on the master phase only because the track lay
        // off it, and lies off the grid by as much now that a weld put the track back on it.
        const auto gridWas = pre.byId.find(id);
        const auto gridIs = post.byId.find(id);
        return gridWas != pre.byId.end() && gridIs != post.byId.end() && PhasesApart(pre, was, gridWas->second) &&
               !PhasesApart(post, (is - gridIs->second) - (was - gridWas->second), 0.0);
    };
    // A track welded at its own in-cut that lay off its own grid: it lands off the master phase
    // by what its cut lay off its grid.
    const auto ownCutOffGridBefore = [&](std::int32_t k, double phaseNow) {
        const std::int32_t id = m.doc.tracks[static_cast<std::size_t>(k)].trackId;
        // A new track (a copy) brings its cuts with it; where a cut lies on a track's own grid
        // does not change when the track moves.
        const bool isNew = !pre.byId.contains(id);
        const GridPhases& at = isNew ? post : pre;
        const auto cut = at.cutsById.find(id);
        const auto was = at.byId.find(id);
        if (cut == at.cutsById.end() || was == at.byId.end() || !std::isfinite(cut->second.first)) return false;
        return PhasesApart(at, cut->second.first, was->second) &&
               !PhasesApart(post, phaseNow - post.master, was->second - cut->second.first);
    };
    if (offGridBefore(PlacedNeighbour(m, x, 1), false)) return true;
    // The tracks welded behind such a track share its phase.
    for (std::int32_t k = x; k >= 0; k = PlacedNeighbour(m, k, -1)) {
        const auto at = post.byId.find(m.doc.tracks[static_cast<std::size_t>(k)].trackId);
        if (at == post.byId.end()) continue;  // no grid
        if (PhasesApart(post, at->second, phase->second)) return false;
        if (offGridBefore(PlacedNeighbour(m, k, -1), true) || ownCutOffGridBefore(k, at->second)) return true;
    }
    return false;
}

inline std::string Describe(const std::set<ViolationKey>& set) {
    std::string s;
    for (const auto& [kind, trackId, itemId, from, to] : set) {
        s += std::string("  ") + GeometryInvariantKindName(kind) + " trackId=" + std::to_string(trackId) +
             " itemId=" + std::to_string(itemId) + " pair=" + std::to_string(from) + "->" + std::to_string(to) + "\n";
    }
    return s;
}

inline UndoableMixState StateOfSnapshot(const UndoSnapshot& s) {
    UndoableMixState out;
    out.values = s.values;
    out.tracks = s.CopyTracks();
    out.items = s.Items();
    out.modifiers = s.Modifiers();
    out.chains = s.Chains();
    out.analysisProfileId = s.analysisProfileId;
    out.analysisProfile = FindGenreProfile(s.analysisProfileId);
    out.auditionActive = s.auditionActive;
    out.auditionLeftTrackId = s.auditionLeftTrackId;
    out.auditionRightTrackId = s.auditionRightTrackId;
    out.auditionPreviewTrackId = s.auditionPreviewTrackId;
    out.auditionPreviewTrackIds = s.auditionPreviewTrackIds;
    return out;
}

struct History {
    std::size_t undo = 0;
    std::size_t redo = 0;
    std::string topLabel;
    std::vector<std::string> topDiff;  // the newest entry against what it held before
};

inline std::size_t UndoSize(const MixModel& m) { return m.undoManager->UndoStack().size(); }
inline std::size_t RedoSize(const MixModel& m) { return m.undoManager->RedoStack().size(); }

inline UndoableMixState WithSelectionOf(UndoableMixState s, const UndoableMixState& from) {
    s.values.selectedIndex = from.values.selectedIndex;
    s.values.selectedTracks = from.values.selectedTracks;
    s.values.selectedItems = from.values.selectedItems;
    return s;
}

}  // namespace edit_harness_detail

struct EditSequenceOptions {
    std::int32_t steps = 12;
    // Undo and Redo are drawn among the edits with this weight (0: only the final walk).
    std::int32_t undoRedoWeight = 8;
};

// Draws a valid random mix from the seed (drawing again, at most 20 times, while the drawn mix
// has a blocking violation), then runs options.steps edits and the final walk. Deterministic
// for a seed: a shorter run is a prefix of a longer one.
inline EditSequenceResult RunEditSequence(std::uint64_t seed, const std::vector<MixEdit>& edits,
                                          const EditSequenceOptions& options) {
    using namespace edit_harness_detail;
    EditSequenceResult r;
    Rng rng(seed);
    FakeClock clock;
    auto m = std::make_unique<MixModel>();
    m->SetClock(&clock);
    for (int attempt = 0;; ++attempt) {
        BuildRandomMix(*m, rng);
        if (BlockingViolations(*m).empty()) break;
        if (attempt == 20) {
            r.ok = false;
            r.message = "no valid random mix in 20 draws; the last one had:\n" + Describe(BlockingViolations(*m));
            return r;
        }
        m = std::make_unique<MixModel>();
        m->SetClock(&clock);
    }
    std::int32_t notifications = 0;
    m->changeListeners.push_back([&notifications] { ++notifications; });
    std::string refusal;
    m->onEditRefused = [&refusal](const MixModel::EditRefusal& e) {
        refusal = std::string(GeometryInvariantKindName(e.violation.kind)) + " trackIndex=" + std::to_string(e.violation.trackIndex) +
                  " pair=" + std::to_string(e.violation.fromIndex) + "->" + std::to_string(e.violation.toIndex) +
                  " expected=" + std::to_string(e.violation.expected) + " actual=" + std::to_string(e.violation.actual);
    };

    std::vector<UndoableMixState> undoExpected;
    std::vector<UndoableMixState> redoExpected;
    std::int32_t totalWeight = 2 * options.undoRedoWeight;
    for (const MixEdit& e : edits) totalWeight += e.weight;

    const auto fail = [&r](std::int32_t step, std::string message) {
        r.ok = false;
        r.failedStep = step;
        r.message = std::move(message);
        return r;
    };
    const auto history = [&m] {
        History h;
        h.undo = UndoSize(*m);
        h.redo = RedoSize(*m);
        if (h.undo > 0) h.topLabel = m->undoManager->UndoStack().back().label;
        return h;
    };
    // One undo (or redo) step against the expected stacks.
    const auto step = [&](bool undo, std::int32_t at) -> bool {
        std::vector<UndoableMixState>& from = undo ? undoExpected : redoExpected;
        std::vector<UndoableMixState>& to = undo ? redoExpected : undoExpected;
        const UndoableMixState before = CaptureUndoableState(*m);
        const bool done = undo ? m->Undo() : m->Redo();
        clock.AdvanceMs(1000);
        const char* what = undo ? "Undo" : "Redo";
        if (from.empty()) {
            if (done) return fail(at, std::string(what) + " succeeded with nothing to " + what), false;
            const std::vector<std::string> diff = DiffUndoableState(before, CaptureUndoableState(*m));
            if (!diff.empty()) return fail(at, std::string("a refused ") + what + " changed the mix:\n" + JoinLines(diff)), false;
            return true;
        }
        if (!done) return fail(at, std::string(what) + " refused with an entry expected"), false;
        const std::vector<std::string> diff = DiffUndoableState(from.back(), CaptureUndoableState(*m));
        if (!diff.empty()) {
            return fail(at, std::string(what) + " did not give back the recorded state (expected != actual):\n" +
                                JoinLines(diff)),
                   false;
        }
        to.push_back(before);
        from.pop_back();
        return true;
    };

    for (std::int32_t s = 0; s < options.steps; ++s) {
        std::int32_t pick = rng.Int(0, totalWeight - 1);
        if (pick < 2 * options.undoRedoWeight) {
            const bool undo = pick < options.undoRedoWeight;
            r.trace.push_back(undo ? "Undo()" : "Redo()");
            if (!step(undo, s)) return r;
            continue;
        }
        pick -= 2 * options.undoRedoWeight;
        const MixEdit* edit = &edits.front();
        for (const MixEdit& e : edits) {
            if (pick < e.weight) {
                edit = &e;
                break;
            }
            pick -= e.weight;
        }

        const UndoableMixState pre = CaptureUndoableState(*m);
        const std::set<ViolationKey> preViolations = BlockingViolations(*m);
        const GridPhases prePhases = CaptureGridPhases(*m);
        const History preHistory = history();
        notifications = 0;
        const std::uint64_t refusedBefore = m->editsRefused;
        const std::uint64_t repairedBefore = m->editsRepairedByGuard;
        // An edit documented to leave a kind the guard refuses is a stand-in for part of a user
        // edit (a drag's model steps without the workspace's release) or waits for a later step
        // (a relink for its analysis): it runs without the guard.
        const bool guardWas = MixModel::EditGuardEnabled();
        if (std::any_of(edit->toleratedKinds.begin(), edit->toleratedKinds.end(), IsEditGuardKind)) {
            MixModel::SetEditGuardEnabledForTests(false);
        }
        r.trace.push_back(edit->apply(*m, rng));
        MixModel::SetEditGuardEnabledForTests(guardWas);
        clock.AdvanceMs(1000);
        // An edit the Parts allow is never refused: the guard is for faults nobody has found.
        if (m->editsRefused != refusedBefore) return fail(s, r.trace.back() + " was refused by the edit guard: " + refusal);
        r.guardRepairs += static_cast<std::int32_t>(m->editsRepairedByGuard - repairedBefore);
        const UndoableMixState post = CaptureUndoableState(*m);
        const History postHistory = history();
        const std::string& call = r.trace.back();
        if (call.starts_with(kEditCheckFailed)) return fail(s, call);
        auto& outcome = r.outcomes[edit->name];
        (postHistory.undo != preHistory.undo ? outcome.first : outcome.second) += 1;

        if (edit->undo == EditUndo::Background) {
            if (postHistory.undo != preHistory.undo || postHistory.redo != preHistory.redo) {
                return fail(s, call + " changed the undo history");
            }
        } else if (edit->undo == EditUndo::Never) {
            if (postHistory.undo != preHistory.undo || postHistory.redo != preHistory.redo) {
                return fail(s, call + " changed the undo history");
            }
            const std::vector<std::string> diff = DiffUndoableState(WithSelectionOf(pre, post), post);
            if (!diff.empty()) return fail(s, call + " changed more than the selection:\n" + JoinLines(diff));
        } else if (postHistory.undo == preHistory.undo) {
            // Refused (or nothing to do): nothing changes, nothing is said.
            const bool selects = edit->refusalTouchesSelection != nullptr;
            const std::vector<std::string> diff = DiffUndoableState(selects ? WithSelectionOf(pre, post) : pre, post);
            if (!diff.empty()) return fail(s, call + " left no undo entry but changed the mix:\n" + JoinLines(diff));
            if (postHistory.redo != preHistory.redo || postHistory.topLabel != preHistory.topLabel) {
                return fail(s, call + " left no undo entry but changed the undo history");
            }
            if (notifications != 0 && !selects && edit->refusalNotifies == nullptr) {
                return fail(s, call + " left no undo entry but notified");
            }
        } else {
            if (postHistory.undo != preHistory.undo + 1) return fail(s, call + " left more than one undo entry");
            if (postHistory.redo != 0) return fail(s, call + " kept the redo history");
            if (notifications == 0) return fail(s, call + " made an undo entry without notifying");
            const std::vector<std::string> held =
                DiffUndoableState(pre, StateOfSnapshot(m->undoManager->UndoStack().back().snapshot));
            if (!held.empty()) {
                return fail(s, call + ": its undo entry does not hold the state before it (before != entry):\n" +
                                   JoinLines(held));
            }
            undoExpected.push_back(pre);
            redoExpected.clear();
        }

        std::set<ViolationKey> added;
        const GridPhases postPhases = CaptureGridPhases(*m);
        for (const ViolationKey& v : BlockingViolations(*m)) {
            bool tolerated = std::find(edit->toleratedKinds.begin(), edit->toleratedKinds.end(), std::get<0>(v)) !=
                             edit->toleratedKinds.end();
            if (!tolerated && edit->toleratesViolation) tolerated = edit->toleratesViolation(*m, v);
            if (preViolations.count(v) == 0 && !tolerated && !InheritsGridPhase(*m, postPhases, preViolations, v) &&
                !SplitFromReferenceBefore(*m, prePhases, v) && !SplitFromLeftNeighbourBefore(*m, prePhases, postPhases, v) &&
                !JunctionAcrossOldSplit(prePhases, postPhases, v) && !WeldedAtOffGridCut(*m, prePhases, postPhases, v) &&
                !SplitKeptFromBefore(prePhases, postPhases, v) && !GridPhaseAtTheEdgeBefore(prePhases, postPhases, v) &&
                !StoredCutsApartBefore(*m, prePhases, postPhases, v)) {
                added.insert(v);
            }
        }
        if (!added.empty()) return fail(s, call + " added blocking violations:\n" + Describe(added));
    }

    // Down to the first recorded state, then back up.
    const std::int32_t down = static_cast<std::int32_t>(undoExpected.size());
    for (std::int32_t k = 0; k < down; ++k) {
        if (!step(true, options.steps + k)) return r;
    }
    if (m->CanUndo()) return fail(options.steps + down, "an undo entry is left below the first recorded state");
    const std::int32_t up = static_cast<std::int32_t>(redoExpected.size());
    for (std::int32_t k = 0; k < up; ++k) {
        if (!step(false, options.steps + down + k)) return r;
    }
    if (m->CanRedo()) return fail(options.steps + down + up, "a redo entry is left above the last state");
    return r;
}

// The shortest number of edits whose run fails, and that run; steps + 1 and a passing result
// when even the full run passes.
inline std::pair<std::int32_t, EditSequenceResult> ShortestFailingPrefix(std::uint64_t seed,
                                                                       const std::vector<MixEdit>& edits,
                                                                       EditSequenceOptions options) {
    const std::int32_t steps = options.steps;
    for (std::int32_t k = 0; k <= steps; ++k) {
        options.steps = k;
        EditSequenceResult r = RunEditSequence(seed, edits, options);
        if (!r.ok) return {k, std::move(r)};
    }
    return {steps + 1, EditSequenceResult{}};
}

inline std::string FormatFailure(std::uint64_t seed, std::int32_t prefix, const EditSequenceResult& r) {
    std::string s = "seed " + std::to_string(seed) + ", shortest failing prefix " + std::to_string(prefix) + " edit(s):\n";
    for (std::size_t i = 0; i < r.trace.size(); ++i) s += "  " + std::to_string(i) + ": " + r.trace[i] + "\n";
    s += "step " + std::to_string(r.failedStep) + ": " + r.message;
    return s;
}

// A count from the environment, else the fallback.
inline std::int64_t EnvCount(const char* name, std::int64_t fallback) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return fallback;
    char* end = nullptr;
    const long long n = std::strtoll(v, &end, 10);
    return end != v && n >= 0 ? n : fallback;
}

}  // namespace qrtn::test

#include "support/MixEditHarnessAutomation.h"
#include "support/MixEditHarnessMixCut.h"
#include "support/MixEditHarnessDoubleDrop.h"
