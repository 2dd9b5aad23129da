#pragma once
// The property test's edits that change the make-up of the train while it may play, and the
// repair passes that run on a mix coming back from elsewhere:
//   - "Delete Tracks" and "Insert Chain" as their callers run them: a StructuralEdit against the
//     fake playback side, committed, or reverted after a full command queue, a failure answer,
//     a late answer or an early return;
//   - the passes of project finalisation and of the mix refresh after a re-analysis (geometry
//     repair, recoincidence, re-pinning, the transition widths), which take no undo entry.
// The chain insertion of the library is not part of the model: InsertChainStandIn lays a saved
// chain into the mix with the model's own primitives, in the order that insertion takes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "model/MixModel.h"
#include "model/MuteAckState.h"
#include "model/StructuralEdit.h"
#include "model/TrackIds.h"
#include "model/TrainFixups.h"
#include "support/FakeClock.h"
#include "support/FakePlayback.h"
#include "support/MixEditHarness.h"
#include "support/RandomMix.h"

namespace qrtn::test {

// A chain as the library stores it: tracks in order, their items (trackIndex counted from the
// chain's first track), the modifiers between them (by the old trackIds) and the chain record.
struct ChainPayloadStandIn {
    std::vector<MixTrack> tracks;
    std::vector<TrackItem> items;
    TransitionModifierMap modifiers;
    std::string uuid;
    std::string name;
};

namespace structural_edit_detail {

// The clock the harness installed in the model; the fake playback side moves it while the edit
// waits, so the wait's deadline passes without sleeping.
inline FakeClock& HarnessClock(MixModel& m) {
    // The harness always installs a FakeClock (RunEditSequence); it is not owned by the model.
    return const_cast<FakeClock&>(dynamic_cast<const FakeClock&>(m.GetClock()));
}

// Answers still on their way are delivered and the process-wide acknowledgement record is left
// empty: the fake side never answers releases, so a reverted edit leaves given-up tokens.
inline void Settle(FakePlayback& playback) {
    playback.DeliverAll();
    MuteAckState& acks = GetMuteAckState();
    acks.acks.clear();
    acks.discarded.clear();
}

// How the playback side answers an edit's mutes, and where the edit's caller gives up.
enum class Outcome { Commit, QueueFull, FailureAnswer, LateAnswer, EarlyReturn };

inline const char* OutcomeName(Outcome o) {
    switch (o) {
        case Outcome::Commit: return "commit";
        case Outcome::QueueFull: return "queue full";
        case Outcome::FailureAnswer: return "failure answer";
        case Outcome::LateAnswer: return "late answer";
        case Outcome::EarlyReturn: return "early return";
    }
    return "?";
}

inline Outcome DrawOutcome(Rng& rng) {
    if (rng.Chance(0.55)) return Outcome::Commit;
    return rng.Pick(std::vector<Outcome>{Outcome::QueueFull, Outcome::FailureAnswer, Outcome::LateAnswer,
                                         Outcome::EarlyReturn});
}

// Sets the fake side up for the outcome over the ids the edit will mute. A commit still draws
// the odd answer that needs no release (kinds 1, 2, above 7) among the engine's usual 7.
inline void Configure(FakePlayback& playback, Outcome o, const std::vector<std::int32_t>& ids, Rng& rng) {
    for (std::int32_t id : ids) {
        if (rng.Chance(0.15)) playback.answerKind[id] = rng.Pick(std::vector<std::int32_t>{1, 2, 9});
    }
    if (ids.empty()) return;
    const std::int32_t victim = rng.Pick(ids);
    switch (o) {
        case Outcome::QueueFull:
            playback.queueCapacity = rng.Int(0, static_cast<std::int32_t>(ids.size()) - 1);
            break;
        case Outcome::FailureAnswer:
            playback.answerKind[victim] = rng.Int(3, 6);
            break;
        case Outcome::LateAnswer:
            playback.answerDelayMs[victim] = kStructuralEditAckTimeoutMs + rng.Int(10, 400);
            break;
        default:
            break;
    }
}

// The track ids at the given indices and their neighbours, ascending, without repeats.
inline std::vector<std::int32_t> IdsAround(const MixModel& m, const std::set<std::int32_t>& indices) {
    std::set<std::int32_t> ids;
    for (std::int32_t i : indices) {
        for (std::int32_t k = i - 1; k <= i + 1; ++k) {
            if (const MixTrack* t = m.GetTrack(k)) ids.insert(t->trackId);
        }
    }
    return {ids.begin(), ids.end()};
}

// Whether a blocking violation names a track of first..last: its copy would carry it in under
// new trackIds, where the property test would take it for one the insertion made.
inline bool CarriesViolations(const MixModel& m, std::int32_t first, std::int32_t last) {
    std::as_const(m).GetTransitions();
    const auto within = [&](std::int32_t i) { return i >= first && i <= last; };
    for (const InvariantViolation& v : m.ValidateInvariants("property")) {
        if (!IsBlockingInvariantKind(v.kind)) continue;
        if (within(v.trackIndex) || within(v.fromIndex) || within(v.toIndex)) return true;
    }
    return false;
}

// The call text, behind the harness's failure prefix when a reverted edit left the mix other than
// it found it.
inline std::string CheckReverted(const std::string& call, bool reverted, const UndoableMixState& before,
                                 const MixModel& m) {
    if (!reverted) return call;
    const std::vector<std::string> diff = DiffUndoableState(before, CaptureUndoableState(m));
    if (diff.empty()) return call;
    return std::string(kEditCheckFailed) + call + ": the revert did not give back the mix (before != after):\n" +
           JoinLines(diff);
}

}  // namespace structural_edit_detail

// A chain saved from tracks first..last of the mix, at the mix's own tempo.
inline ChainPayloadStandIn ChainPayloadOfRun(const MixModel& m, std::int32_t first, std::int32_t last) {
    ChainPayloadStandIn p;
    std::set<std::int32_t> ids;
    for (std::int32_t i = first; i <= last; ++i) {
        p.tracks.push_back(m.doc.tracks[static_cast<std::size_t>(i)]);
        ids.insert(p.tracks.back().trackId);
    }
    for (const TrackItem& item : m.doc.items) {
        if (item.trackIndex < first || item.trackIndex > last) continue;
        p.items.push_back(item);
        p.items.back().trackIndex -= first;
    }
    for (const auto& [key, mod] : m.doc.transitionModifiers) {
        if (ids.count(key.fromTrackId) != 0 && ids.count(key.toTrackId) != 0) p.modifiers.insert({key, mod});
    }
    if (const ChainEntry* chain = m.GetChainForTrack(first)) {
        p.uuid = chain->uuid;
        p.name = chain->name;
    } else {
        p.uuid = "chain-" + std::to_string(p.tracks.front().trackId);
        p.name = "Saved";
    }
    return p;
}

// Lays the chain into the mix at index as the library's chain insertion does (tempo ratio 1: the
// chain was saved at the mix's tempo): fresh ids, the chain's first clip 32 bars before the end
// of the placed track in front of it, its modifiers and chain record, and both seams welded
// again to the nearest placed tracks. One "Insert Chain" undo entry unless the caller suppressed
// undo. Returns the new trackIds.
inline std::vector<std::int32_t> InsertChainStandIn(MixModel& m, std::int32_t index, const ChainPayloadStandIn& p) {
    std::vector<std::int32_t> out;
    if (p.tracks.empty()) return out;
    const auto count = static_cast<std::int32_t>(m.doc.tracks.size());
    index = std::clamp(index, 0, count);
    const bool setSuppress = !m.suppressUndo;
    if (setSuppress) {
        m.ForceSaveState("Insert Chain");
        m.suppressUndo = true;
    }
    // The ids come from the model's track-id counter, which never hands one out twice, raised
    // above every id the mix still names (modifiers and chain records outlive their tracks): an
    // id taken beside the counter would come back from it with an old locked modifier.
    std::int32_t named = 0;
    for (const MixTrack& t : m.doc.tracks) named = std::max(named, t.trackId);
    for (const auto& entry : m.doc.transitionModifiers) {
        named = std::max({named, entry.first.fromTrackId, entry.first.toTrackId});
    }
    for (const auto& entry : m.doc.chains) named = std::max(named, entry.first);
    std::map<std::int32_t, std::int32_t> idMap;
    for (const MixTrack& t : p.tracks) idMap[t.trackId] = TakeNextTrackId(named);
    std::map<std::int32_t, std::int32_t> groupMap;

    const float origin = p.tracks.front().startTime;
    float entry = origin;
    bool haveEntry = false;
    for (const TrackItem& item : p.items) {
        if (item.trackIndex != 0) continue;
        entry = haveEntry ? std::min(entry, item.startTime) : item.startTime;
        haveEntry = true;
    }
    // The seams join the chain to the nearest placed tracks: a track still waiting for its
    // analysis has no place to weld to (welding to it would throw the train off its grid).
    std::int32_t prev = index - 1;
    while (prev >= 0 && !m.doc.tracks[static_cast<std::size_t>(prev)].IsPlaced()) --prev;
    // At the head the chain's first clip, not its first track's start, goes to 0: a chain whose
    // first track was trimmed at its left would otherwise leave the mix starting in silence.
    float firstStart = -(entry - origin);
    if (prev >= 0) {
        firstStart = std::max(0.0f, m.GetTrackVisibleEnd(prev) - 32.0f * m.GetBarDuration() - (entry - origin));
    }
    const auto n = static_cast<std::int32_t>(p.tracks.size());
    m.ShiftItemTrackIndices(index, n);
    for (std::int32_t i = 0; i < n; ++i) {
        MixTrack t = p.tracks[static_cast<std::size_t>(i)];
        t.trackId = idMap[t.trackId];
        t.startTime = t.startTime - origin + firstStart;
        // A track still waiting for its analysis has no place on the train: the positioning job
        // places it when its analysis arrives.
        t.isPositioned = t.analyzed;
        out.push_back(t.trackId);
        m.doc.tracks.insert(m.doc.tracks.begin() + index + i, std::move(t));
    }
    for (std::size_t k = 0; k < m.doc.tracks.size(); ++k) {
        m.doc.tracks[k].deckIndex = DeckForTrackIndex(static_cast<std::int32_t>(k));
        m.doc.tracks[k].deckColor = DeckColorForTrackIndex(static_cast<std::int32_t>(k));
    }
    for (TrackItem item : p.items) {
        item.id = m.doc.nextItemId++;
        if (item.groupId >= 0) {
            const auto g = groupMap.try_emplace(item.groupId, m.doc.nextGroupId);
            if (g.second) ++m.doc.nextGroupId;
            item.groupId = g.first->second;
        } else {
            item.groupId = -1;
        }
        item.trackIndex += index;
        item.startTime = item.startTime - origin + firstStart;
        m.AppendItem(item);
    }
    for (const auto& [key, mod] : p.modifiers) {
        const auto from = idMap.find(key.fromTrackId);
        const auto to = idMap.find(key.toTrackId);
        if (from == idMap.end() || to == idMap.end()) continue;
        m.doc.transitionModifiers[TrackPairKey{from->second, to->second}] = mod;
    }
    if (!p.uuid.empty()) m.RestoreChain(out.front(), 0, p.uuid, p.name);

    // As the insertion does: a chain track saved apart from the one before it waits again.
    LeaveApartTracksWaiting(m, index, index + n - 1);
    const auto total = static_cast<std::int32_t>(m.doc.tracks.size());
    std::int32_t next = index + n;
    while (next < total && !m.doc.tracks[static_cast<std::size_t>(next)].IsPlaced()) ++next;
    if (next >= total) next = -1;
    // The seam behind joins the chain's last placed track, as the insertion's does.
    std::int32_t last = index + n - 1;
    while (last > index && !m.doc.tracks[static_cast<std::size_t>(last)].IsPlaced()) --last;
    if (prev >= 0) {
        if (next >= 0) {
            m.doc.transitionModifiers.erase(
                TrackPairKey{m.doc.tracks[static_cast<std::size_t>(prev)].trackId, m.doc.tracks[static_cast<std::size_t>(next)].trackId});
        }
        // The chain moves to the weld, on the master grid where the drops still meet; the tracks
        // behind it keep their places until the seam behind welds them.
        if (m.doc.tracks[static_cast<std::size_t>(index)].analyzed) WeldTrainFrom(m, prev, index, index, false, true, index + n - 1);
        WidenClipsToDoubleDrop(m, prev, index, false);
        m.CommonWeldIfApart(prev, index);
        // As a reorder's weld does: the seam's cuts meet on the line the weld kept.
        m.RecoincideJunctionCuts(prev, index);
        m.ApplyJunctionAutomation(prev, index, next < 0, true, false);
        // As the model's insertions do: a clip that stops short of the drop a seam lines up
        // (an end the user trimmed before it) reaches it again.
        if (m.doc.tracks[static_cast<std::size_t>(index)].analyzed) WidenClipsToDoubleDrop(m, prev, index, false);
        // As the insertion does: the junction's trims may start the chain's clip past the end of
        // the car in front.
        m.CommonWeldIfApart(prev, index);
    }
    if (next >= 0) {
        WeldTrainFrom(m, last, next, next, false);
        WidenClipsToDoubleDrop(m, last, next, false);
        m.CommonWeldIfApart(last, next);
        m.RecoincideJunctionCuts(last, next);
        m.ApplyJunctionAutomation(last, next, true, prev < 0, false);
        if (m.doc.tracks[static_cast<std::size_t>(last)].analyzed) WidenClipsToDoubleDrop(m, last, next, false);
        m.CommonWeldIfApart(last, next);
    }
    if (setSuppress) m.suppressUndo = false;
    m.InvalidateTransitions();
    return out;
}

// The project finalisation's passes over the mix as it stands, each budgeted step called with
// budget 1 until done, in the finalisation's order.
inline void RunFinalisationPasses(MixModel& m) {
    const std::vector<SavedTransitionWidth> widths = m.SnapshotTransitionOverlaps();
    PositioningJob job;
    while (!m.RecalculateAllPositionsStep(job, 1)) {
    }
    m.RepairGeometry(5000.0f);
    RecoincideAllState initial;
    while (!m.RecoincideAllStep(initial, 1)) {
    }
    m.RepinFirstTrackToZero();
    m.ReapplySavedOverlaps(widths);
    RepairBrokenJunctionsState heal;
    while (!m.RepairBrokenJunctionsStep(heal, 1)) {
    }
    if (heal.healedTotal > 0) {
        RecoincideAllState again;
        while (!m.RecoincideAllStep(again, 1)) {
        }
    }
    m.InvalidateTransitions();
    m.RepinFirstTrackToZero();
}

inline std::vector<MixEdit> StructuralMixEdits() {
    using namespace structural_edit_detail;
    std::vector<MixEdit> e;
    // The shell's deletion of the selected tracks: the flow refuses a selection whose boundary a
    // locked transition crosses; otherwise the edit is captured, the deleted tracks and their
    // neighbours muted, the selection removed, and the edit committed, or reverted when the
    // mutes failed (the capture's entry stays: this caller does not pop it).
    e.push_back({"DeleteTracks", EditUndo::Saves, [](MixModel& m, Rng& rng) {
                     const auto n = static_cast<std::int32_t>(m.doc.tracks.size());
                     std::set<std::int32_t> sel;
                     for (std::int32_t i : m.doc.selectedTracks) {
                         if (i >= 0 && i < n) sel.insert(i);
                     }
                     if (sel.empty()) return std::string("DeleteTracks() with nothing selected");
                     for (std::int32_t f : sel) {
                         const bool leftCut = f > 0 && m.IsTransitionLocked(f - 1, f) && sel.count(f - 1) == 0;
                         const bool rightCut = f + 1 < n && m.IsTransitionLocked(f, f + 1) && sel.count(f + 1) == 0;
                         if (leftCut || rightCut) return "DeleteTracks() blocked by the lock at " + Str(f);
                     }
                     const Outcome o = DrawOutcome(rng);
                     const std::vector<std::int32_t> ids = IdsAround(m, sel);
                     FakePlayback playback(HarnessClock(m));
                     Configure(playback, o, ids, rng);
                     std::int32_t wait = -1;
                     bool reverted = false;
                     const UndoableMixState before = CaptureUndoableState(m);
                     {
                         StructuralEdit edit(&playback, &m, "Delete Tracks", [&playback] { playback.Pump(); });
                         edit.Capture();
                         const bool muted = edit.MuteTracks(ids, kStructuralEditMuteValue);
                         wait = muted ? edit.WaitForMuteAck(kStructuralEditAckTimeoutMs) : 2;
                         m.RemoveSelectedTracks(1);
                         if (wait != 2 && o != Outcome::EarlyReturn) {
                             edit.Commit(MixChangeKind::TrackRemoved, kStructuralEditMuteValue);
                         } else {
                             reverted = true;  // by the destructor
                         }
                     }
                     Settle(playback);
                     // The revert restores the selection too; the shell's flow empties it only
                     // through the removal it reverted.
                     return CheckReverted("DeleteTracks(" + Str(static_cast<std::int32_t>(sel.size())) + " tracks, " +
                                              OutcomeName(o) + ", wait " + Str(wait) + ")",
                                          reverted, before, m);
                 }, 6, {}, "a locked pair that meets again keeps its locked overlap, cuts or not"});
    e.back().toleratesViolation = LockedPairMetAgain;
    // A saved chain dropped into the mix: the insertion index snaps past a locked run, the
    // neighbours are muted, and a failed mute reverts the edit and pops its entry; an early return
    // after the insertion reverts it and leaves the entry.
    e.push_back({"InsertChain", EditUndo::Saves, [](MixModel& m, Rng& rng) {
                     const auto count = static_cast<std::int32_t>(m.doc.tracks.size());
                     if (count == 0) return std::string("InsertChain() into an empty mix");
                     const std::int32_t from = rng.Int(0, count - 1);
                     std::pair<std::int32_t, std::int32_t> run = m.GetLinkedRunRange(from);
                     if (run.first < 0 || rng.Chance(0.3)) run = {from, from};
                     if (!m.doc.tracks[static_cast<std::size_t>(from)].IsPlaced()) {
                         return "InsertChain() of the unplaced track " + Str(from);
                     }
                     if (CarriesViolations(m, run.first, run.second)) {
                         return "InsertChain() of tracks " + Str(run.first) + ".." + Str(run.second) + " with violations";
                     }
                     const ChainPayloadStandIn payload = ChainPayloadOfRun(m, run.first, run.second);
                     const std::int32_t requested = rng.Int(-1, count + 1);
                     std::int32_t s = requested < 0 || requested > count ? count : requested;
                     if (!m.CanInsertAt(s)) {
                         const auto locked = m.GetLinkedRunRange(s);
                         if (locked.first < 0 || locked.first >= s || locked.second < s) {
                             return "InsertChain() refused at " + Str(s);
                         }
                         s = std::min(locked.second + 1, count);
                     }
                     std::set<std::int32_t> seams;
                     if (s > 0) seams.insert(s - 1);
                     if (s < count) seams.insert(s);
                     std::vector<std::int32_t> ids;
                     for (std::int32_t i : seams) ids.push_back(m.doc.tracks[static_cast<std::size_t>(i)].trackId);
                     const Outcome o = DrawOutcome(rng);
                     FakePlayback playback(HarnessClock(m));
                     Configure(playback, o, ids, rng);
                     std::int32_t wait = -1;
                     bool reverted = false;
                     const UndoableMixState before = CaptureUndoableState(m);
                     const std::string call = "InsertChain(tracks " + Str(run.first) + ".." + Str(run.second) + " at " + Str(s);
                     {
                         StructuralEdit edit(&playback, &m, "Insert Chain", [&playback] { playback.Pump(); });
                         edit.Capture();
                         const bool muted = edit.MuteTracks(ids, kStructuralEditMuteValue);
                         wait = muted ? edit.WaitForMuteAck(kStructuralEditAckTimeoutMs) : 2;
                         if (wait == 2) {
                             edit.Abort(kStructuralEditMuteValue);
                             m.PopLastState();
                             reverted = true;
                         } else {
                             InsertChainStandIn(m, s, payload);
                             if (o != Outcome::EarlyReturn) {
                                 edit.Commit(MixChangeKind::TrackAdded, kStructuralEditMuteValue);
                             } else {
                                 reverted = true;  // by the destructor
                             }
                         }
                     }
                     Settle(playback);
                     return CheckReverted(call + ", " + OutcomeName(o) + ", wait " + Str(wait) + ")", reverted, before, m);
                 }, 4, {},
                 "the seams are welded at the double drop without the virtual first drop the junction check allows: "
                 "a seam of two tracks without stored cuts may meet away from it",
                 nullptr, "a reverted insertion restores the captured mix, which notifies"});
    e.back().toleratesViolation = JunctionWithoutStoredCuts;
    // A project coming back from its file runs these over the loaded mix; here over the mix as it
    // stands, as reloading it would.
    e.push_back({"FinalisationPasses", EditUndo::Background, [](MixModel& m, Rng&) {
                     RunFinalisationPasses(m);
                     m.NotifyChanged();
                     return std::string("FinalisationPasses()");
                 }, 2});
    // The mix refresh after a library track in the mix was re-analysed and its local re-weld
    // turned out infeasible: the bounded recoincidence, then the first track back on zero.
    e.push_back({"RecoincideAfterReanalysis", EditUndo::Background, [](MixModel& m, Rng&) {
                     const std::int32_t healed = m.RecoincideAll();
                     const bool repinned = m.RepinFirstTrackToZero();
                     m.NotifyChanged();
                     return "RecoincideAfterReanalysis(healed " + Str(healed) + ", repinned " + Str(repinned) + ")";
                 }, 2});
    return e;
}

}  // namespace qrtn::test
