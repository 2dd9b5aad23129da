// Random user-level edits on random mixes, with exact undo and redo (tests/support/MixEditHarness.h).
// QRTN_PROPERTY_SEQUENCES (default 300) sets how many sequences run, QRTN_PROPERTY_STEPS (default
// 12) their length and QRTN_PROPERTY_SEED (default 1) the first seed; a soak raises the first two:
//   QRTN_PROPERTY_SEED=<first> QRTN_PROPERTY_SEQUENCES=2000 QRTN_PROPERTY_STEPS=40
//   build/rel/tests/test_model --gtest_filter='MixEditProperty.*:-MixEditProperty.SeedsThat*'
// QRTN_EDIT_GUARD=off runs the soak with the model's edit guard switched off, so that the edits
// are shown sound on their own; with it on, a refused edit fails the sequence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>

#include "support/MixBuilder.h"
#include "support/MixEditHarness.h"
#include "support/StructuralMixEdits.h"
#include "model/TransitionPreset.h"

namespace qrtn {
namespace {

using test::EditSequenceOptions;
using test::RunEditSequence;
using test::StandardMixEdits;

using Outcomes = std::map<std::string, std::pair<std::int32_t, std::int32_t>>;

// Edits whose end the edit guard mended, over the sequences of this process.
std::int64_t guardRepairs = 0;

// The guard as QRTN_EDIT_GUARD asks ("off" switches it off), for the length of a test.
class GuardAsAsked {
public:
    GuardAsAsked() {
        const char* v = std::getenv("QRTN_EDIT_GUARD");
        MixModel::SetEditGuardEnabledForTests(v == nullptr || std::string(v) != "off");
    }
    ~GuardAsAsked() { MixModel::SetEditGuardEnabledForTests(true); }
    GuardAsAsked(const GuardAsAsked&) = delete;
    GuardAsAsked& operator=(const GuardAsAsked&) = delete;
};

// The standard edits and the structural edits with the repair passes, less those named in
// QRTN_PROPERTY_WITHOUT (comma-separated), so that a soak can tell which edits a failure needs.
std::vector<test::MixEdit> AllMixEdits() {
    std::vector<test::MixEdit> edits = StandardMixEdits();
    for (test::MixEdit& e : test::StructuralMixEdits()) edits.push_back(std::move(e));
    if (const char* without = std::getenv("QRTN_PROPERTY_WITHOUT"); without != nullptr) {
        const std::string names = std::string(",") + without + ",";
        std::erase_if(edits, [&names](const test::MixEdit& e) { return names.find("," + e.name + ",") != std::string::npos; });
    }
    return edits;
}

// One group of edits among the selection edits, so that failures of the other edits cannot hide
// theirs: clip drags and edge trims as whole gestures; transition drags, clip-edge setters,
// ungrouping and snapping; mix-cut gestures and clip drags that keep the cuts; double-drop trims,
// re-welds and refits.
std::vector<test::MixEdit> AmongSelectionEdits(void (*add)(std::vector<test::MixEdit>&)) {
    std::vector<test::MixEdit> edits;
    add(edits);
    for (test::MixEdit& e : StandardMixEdits()) {
        if (e.undo == test::EditUndo::Never) edits.push_back(std::move(e));
    }
    return edits;
}

// How many sequences ran and how many edits (undo and redo steps aside) they made, for the soak's log.
void ReportRun(const char* what, std::int64_t sequences, const Outcomes& outcomes) {
    std::int64_t edits = 0;
    for (const auto& [name, o] : outcomes) edits += o.first + o.second;
    std::printf("[ property ] %s: %lld sequences, %lld edits, guard %s, %lld mended by the guard\n", what,
                static_cast<long long>(sequences), static_cast<long long>(edits),
                MixModel::EditGuardEnabled() ? "on" : "off", static_cast<long long>(guardRepairs));
}

// On failure, reports the seed and the shortest failing prefix of its edits.
bool ExpectSequencePasses(std::uint64_t seed, const EditSequenceOptions& options, Outcomes& outcomes,
                          const std::vector<test::MixEdit>& edits = AllMixEdits()) {
    const test::EditSequenceResult r = RunEditSequence(seed, edits, options);
    guardRepairs += r.guardRepairs;
    for (const auto& [name, o] : r.outcomes) {
        outcomes[name].first += o.first;
        outcomes[name].second += o.second;
    }
    if (r.ok) return true;
    const auto [prefix, shortest] = test::ShortestFailingPrefix(seed, edits, options);
    ADD_FAILURE() << test::FormatFailure(seed, prefix, shortest.ok ? r : shortest);
    return false;
}

struct SoakRun {
    Outcomes outcomes;
    // Whether the run was long and clean enough to ask that each edit got past its refusals.
    bool judgesCoverage = false;
};

// QRTN_PROPERTY_SEQUENCES sequences from seed QRTN_PROPERTY_SEED, stopped at the third failure; of
// the given edits, or of all edits drawn anew for each sequence.
SoakRun RunSequences(const char* what, const std::vector<test::MixEdit>* edits = nullptr) {
    const GuardAsAsked guard;
    guardRepairs = 0;
    const auto sequences = test::EnvCount("QRTN_PROPERTY_SEQUENCES", 300);
    const auto first = static_cast<std::uint64_t>(test::EnvCount("QRTN_PROPERTY_SEED", 1));
    EditSequenceOptions options;
    options.steps = static_cast<std::int32_t>(test::EnvCount("QRTN_PROPERTY_STEPS", 12));
    SoakRun run;
    int failures = 0;
    std::int64_t k = 0;
    for (; k < sequences && failures < 3; ++k) {
        const std::uint64_t seed = first + static_cast<std::uint64_t>(k);
        const bool passed = edits != nullptr ? ExpectSequencePasses(seed, options, run.outcomes, *edits)
                                             : ExpectSequencePasses(seed, options, run.outcomes);
        if (!passed) ++failures;
    }
    ReportRun(what, k, run.outcomes);
    run.judgesCoverage = failures == 0 && sequences >= 100;
    return run;
}

TEST(MixEditProperty, RandomEditsKeepInvariantsAndUndoExactly) {
    SoakRun run = RunSequences("all edits");
    // An edit whose arguments never get past its refusals tests nothing but the refusals.
    if (run.judgesCoverage) {
        for (const test::MixEdit& e : AllMixEdits()) {
            if (e.undo == test::EditUndo::Saves) {
                EXPECT_GT(run.outcomes[e.name].first, 0) << e.name << " never made an undo entry";
            }
        }
    }
}

// Every named edit of a group made an undo entry at least once, and (where asked) also ended
// without one at least once.
void ExpectBothOutcomes(SoakRun& run, std::initializer_list<const char*> names, bool withoutEntryToo) {
    if (!run.judgesCoverage) return;
    for (const char* name : names) {
        EXPECT_GT(run.outcomes[name].first, 0) << name << " never made an undo entry";
        if (withoutEntryToo) {
            EXPECT_GT(run.outcomes[name].second, 0) << name << " never ended without one";
        }
    }
}

// Undo of a gesture gives back the mix from before its press, and a gesture that changed
// nothing leaves no entry.
TEST(MixEditProperty, ItemGesturesUndoExactly) {
    const std::vector<test::MixEdit> edits = AmongSelectionEdits(test::AddItemDragEdits);
    SoakRun run = RunSequences("item gestures", &edits);
    ExpectBothOutcomes(run, {"DragItems", "TrimItem"}, true);
}

// Mix-cut gestures on their own: each leaves one undo entry when it changed something, none
// otherwise, and undo gives back the mix from before the grab.
TEST(MixEditProperty, MixCutGesturesUndoExactly) {
    const std::vector<test::MixEdit> edits = AmongSelectionEdits(test::AddMixCutEdits);
    SoakRun run = RunSequences("mix-cut gestures", &edits);
    ExpectBothOutcomes(run, {"DragMixCut", "DragClipWithCuts"}, true);
}

// Double-drop edits on their own: edge trims held by the magnet, "Apply Default DD", the re-weld
// after a grid change and the refit of a drag.
TEST(MixEditProperty, DoubleDropEditsUndoExactly) {
    const std::vector<test::MixEdit> edits = AmongSelectionEdits(test::AddDoubleDropEdits);
    SoakRun run = RunSequences("double-drop edits", &edits);
    ExpectBothOutcomes(run, {"EdgeTrimAtDoubleDrop", "ApplyDefaultDD", "RecalcDoubleDropAfterGridChange", "DragWithRefit"},
                       false);
}

// Transition drags, clip-edge setters, ungrouping and snapping on their own.
TEST(MixEditProperty, TransitionAndSnapEditsUndoExactly) {
    const std::vector<test::MixEdit> edits = AmongSelectionEdits(test::AddTransitionEdits);
    SoakRun run = RunSequences("transition and snap edits", &edits);
    ExpectBothOutcomes(run, {"DragTransition", "SetItemEdge", "UngroupSelectedItems", "SnapToGrid", "SnapItemsToAdjacent"},
                       true);
}

// Seeds whose sequences once failed (with the edit list of their day): a coalesced undo step
// that lost the state from before it, derived modifiers stored before the undo step or by a
// refused edit, and a master tempo of 1e30 BPM accepted; a removal beside a track waiting for
// its analysis that left the train broken (43), or welded again a locked pair around a waiting
// track (131); a waiting track sorted first and placed after the end of the train (16), or
// placed inside it with the next track left where it was (40140); a locked pair meeting again
// after a removal without its locked overlap (40089), or lifted at the head of a sorted train
// (500805); the grid phase taken from an analysed track that still waited for its place (20223);
// a waiting track slid below 0 whose clip came back without its body (8, 297); a locked pair
// around a track the grid pass re-phased (163); a relink that dropped the tempo behind a trimmed
// clip (402); a trimmed head given its full clip back below 0 by a removal's weld (20436); a clip
// delete that re-anchored a track locked to its placed neighbour across a waiting track (779); a grid
// edit that lined a track up with a waiting neighbour's missing grid, taking it and its locked
// tail off the shared grid (60111, 7167); a track without audio placed on the train (60526,
// 125); a waiting track left first with its clip away from 0 (90092, 5084), and a trimmed head
// laid out with its body rather than its clip at 0 (90018); a new master tempo that took a
// track without a tempo off its trimmed clip (50253), and an analysis arriving behind the break
// that did the same (90268); a chain copy given an id that a stale locked modifier still named
// (90270); an old phase split that a reorder, a removal's weld or a new head named anew (51087,
// 594, 944); an insertion welded to a drop that its neighbour's clip stopped short of (377, 50111,
// 50209, 300302, 300573), a tail shift that clamped a clip before it (300323), and a new last
// track welded to another out-cut than the one it is judged by once placed (794); a grid edit of
// the head that left the cuts of body-edited tracks behind while the tail moved on, and a weld at
// a cut that the head's grid edit left off the new grid (150, 158).
TEST(MixEditProperty, SeedsThatOnceFailed) {
    EditSequenceOptions options;
    options.steps = 40;
    Outcomes outcomes;
    // The seeds name sequences drawn before the mix-cut gestures joined the edits; drawing among
    // those too would turn every seed into another sequence.
    std::vector<test::MixEdit> edits = AllMixEdits();
    std::erase_if(edits, [](const test::MixEdit& e) {
        return e.name == "DragMixCut" || e.name == "DragClipWithCuts" || e.name == "EdgeTrimAtDoubleDrop" ||
               e.name == "ApplyDefaultDD" || e.name == "RecalcDoubleDropAfterGridChange" || e.name == "DragWithRefit";
    });
    for (const std::uint64_t seed : {8u, 11u, 16u, 29u, 43u, 57u, 59u, 125u, 131u, 150u, 158u, 163u, 297u, 402u, 594u, 779u,
                                     944u, 1014u, 1294u, 5084u, 7167u, 20223u, 20436u, 40089u, 40140u, 50253u, 51087u,
                                     60111u, 60526u, 90018u, 90092u, 90268u, 90270u, 500805u, 377u, 794u, 50111u, 50209u,
                                     300302u, 300323u, 300573u}) {
        ExpectSequencePasses(seed, options, outcomes, edits);
    }
    // Drawn among every edit, the mix-cut and double-drop ones too: a new master tempo that carried
    // junction cuts a hair apart past the check (60106), a trim across a waiting track that parted
    // the train (401699), and a drag of a waiting track without a tempo re-anchored with another
    // ratio than its restore's (500724); welds at stored cuts a little off the bar grid whose
    // offsets added up across a removal's, a chain insertion's or an arriving analysis's welds
    // (60544, 600333, 300706, 301448, 500377), and a lock kept while its pair stood apart that no
    // longer kept the grid when a sort or an arriving analysis made the pair meet again (300009,
    // 501446); a move to the head whose out-cut lay in a repeated clip past the end of the source
    // (721361), and a classic in-cut drag that slid its track clear of a neighbour whose out-cut
    // lay past its clips (720804) or left the two only touching, which a later re-weld after a
    // grid change parted (721268); a transition move that carried fade-out nodes past a repeated
    // tail, where rounding sent them to the other clip (721485); a layout that welded a track at
    // an in-cut lying before its trimmed first clip, clear of its neighbour (800216), and a classic
    // out-cut drag that slid the next track, whose clip starts past its in-cut, clear of the
    // dragged one (1100274); a surgical insertion that welded the car behind at its stored in-cut
    // off the master grid (710338), and a chain's trailing seam that judged the chain's out-cut
    // against the next track at its old place and welded it elsewhere, clear of the chain (1400826);
    // a reorder that welded a track
    // at a drop past the end of its new neighbour's clip, whose out-cut, measured while the track
    // still stood at its old place, did not count yet (720982, 711942), and a removal's re-weld at
    // a double drop that shifted the tail by a fraction of a bar (721494); a new head slid to 0
    // while the track behind it started earlier, whose clips alone were lifted off the grid (1700682);
    // a head's grid edit whose tail shift took its bound from a track waiting for its analysis and
    // threw the train 100 s to the right (1801469); a layout that welded a track at an in-cut its
    // clip had been trimmed past, so that the clip started after its neighbour's ended (1801065);
    // a new master tempo after which a repeated tail's first clip ended a rounding hair before the
    // node its other clip reached exactly, so the node went to the other clip (1700735);
    // a sort that welded a pair at cuts lying outside both tracks' audio, clear of each other (1601837);
    // a clip-edge setter that drew a locked track's first clip past its neighbour's end, which the
    // lock hid until it was lifted (1600156); a start-edge trim past a repeat laid over the first
    // clip, which carried the body onto the repeat and off its locked overlap (1600974); an
    // end-edge trim on a track playing the same source twice, whose nodes then mapped through the
    // other clip (3200687); a new master tempo that stretched drops a drag had left a fraction of a
    // bar apart into more seconds than the junction check allows (4401395); an analysis arriving for
    // a track locked to the placed track before it, placed at the common weld away from its locked
    // overlap (5401935); a new last track welded at the last car's drop from a first place where that
    // car's out-cut did not count yet, which counted once the newcomer stood at its weld (4200290);
    // a removal that welded a pair at an out-cut lying past its track's audio, where no clip reached
    // across to the next (7201808), and a reorder whose new junction met a cut that the clips of a
    // compacted track no longer played, leaving the pair apart (7101588); removals that welded a pair at
    // cuts lying outside their audio, clear of each other (5401123, 5401272); an Apply Default DD that
    // trimmed a clip's head past the end of the kept clip of the track before it (5400867), and a
    // sort that re-welded a track whose clips replay a stretch of source (5400934); a preset whose
    // nodes fell in a stretch of source a pasted clip plays again (8200159), and a surgical
    // insertion whose car behind took the new car's phase, a little off the grid, and the tail
    // its own offset on top (8200577), or whose new car, welded before 0 behind a head laid below
    // 0, was lifted by whole bars off the head's drop (10600157); a delete of the head's first clip
    // that left first a clip compacted off the grid, which the master phase then followed (10501355);
    // a classic in-cut drag whose overlap bound its own out-cut undid, sliding the track clear of a
    // neighbour whose out-cut lay far past its clip (10800229); a snap of a waiting track's last clip
    // that carried the placed train behind it, the head's body below its clip (11000631); a new last
    // track welded behind a clip compacted off the bar grid, which keeps the grid (12701058); an
    // Apply Default DD that gave a trimmed head behind a waiting track its whole clip back below 0,
    // which a later clamp lifted off the grid the train kept (12701965); a reset of a track that
    // reached its neighbour only through a pasted clip replaying source past its body's end
    // (12401583); a classic out-cut drag of a new head that slid the track behind it, starting a
    // fraction of a bar after 0, below 0, where its clip was lifted off its body (13001326); a clip
    // drag there and back by whole bars whose float sums carried a tail that a refit drag had left
    // a hair inside the grid check's limit a hair past it (13300799); a chain laid in at the head
    // whose out-cut lay past its audio, which welded the old head clear of its last clip
    // (13301846); a grid edit of a track whose clip started at 0, clamped short of its neighbour's
    // bar line, which the tail then followed off the grid (14101315); a clip drag that widened a
    // clip to its in-cut, bringing into view cuts that a split had photographed apart while the
    // clip stopped short of them (13500640); an arriving analysis that welded a track a refit drag
    // had left off the grid back onto it, and a waiting track at its out-cut, which a cut drag had
    // laid on the master grid a fraction of a bar off the track's own (13801163); a reset whose
    // whole clip played a stored in-cut that no clip had played, 25 bars from the neighbour's
    // out-cut (14200759), and a double-drop drag whose funnel widened a clip over its track's
    // in-cut at the other junction, 24 bars from the drop there (14300857); a grid pass that moved
    // a track onto the nearer bar line, past the 0.12 s it overlapped the track before it, which
    // parted the pair (14301922); a reset of a track waiting for its analysis that welded the next
    // placed track to its clip (16600200), or a rollback without a memento that reset one so
    // (20000341); a delete of a later clip compacted off its body's place that alone played the
    // drop of a junction (16300009); clip-edge setters and fade trims on a clip replaying source
    // another clip of its track plays, where the nodes map twice (16800965, 17000043, 16600497),
    // and a split of such a clip, whose new piece the nodes may be read through (20500095); a
    // junction pass that re-welded a track at a left cut-out lying past the left clip's end,
    // parting a pair that overlapped (20901515); an Apply Default DD whose preset nodes fell in a
    // stretch of source two clips play (21300930), or that laid the left track's clip again from
    // its body, giving up the lead-in of silence that alone reached the track before (21701269),
    // or the right track's clip so, its drop at the source's start welded at the left clip's end
    // (24200671); a re-weld around a grid edit whose tail trim a phrase past the drop ended
    // before the next track's kept clip began (24501052); a sort that brought a pair together again
    // under an old lock measured from the body, past a clip trimmed since (23601480); a new last
    // track that grew its neighbour's lone clip to the drop they share, bringing that neighbour's
    // stored in-cut into play apart from the out-cut before it (31800300); pasted nodes landing in
    // a stretch of source a pasted clip replays, where they map through either clip (32101879); a
    // rollback of a refit-dragged track that had lost its tempo since, its clips laid back with the
    // master's ratio to the default tempo where its body is anchored at speed 1 (30201438); a chain
    // copy of a track that had its analysis but still waited for its place, entered placed at the
    // start it waited at (140601617, 120200983, 280002506); a new master tempo after which a pasted
    // clip repeating another's tail ended a few float steps before a node at the source's end,
    // past the hair a fixed tolerance allowed there, so the node went to the other clip (160601246).
    for (const std::uint64_t seed : {60106u, 401699u, 500724u, 300009u, 300706u, 301448u, 500377u, 60544u, 600333u,
                                     501446u, 721361u, 720804u, 721268u, 721485u, 800216u, 1100274u, 710338u,
                                     1400826u, 720982u, 711942u, 721494u, 1700682u, 1801469u, 1801065u, 1700735u,
                                     1601837u, 1600156u, 1600974u, 3200687u, 4401395u, 5401935u, 4200290u, 7201808u,
                                     7101588u, 5401123u, 5401272u, 5400867u, 5400934u, 8200159u, 8200577u,
                                     10600157u, 10501355u, 10800229u, 11000631u,
                                     12701058u, 12701965u, 12401583u, 13001326u, 13300799u, 13301846u, 14101315u,
                                     13500640u, 13801163u, 14200759u, 14300857u, 14301922u,
                                     16600200u, 16300009u, 16800965u, 17000043u, 20000341u, 16600497u,
                                     20500095u, 20901515u, 21300930u, 21701269u,
                                     24200671u, 24501052u, 23601480u, 31800300u, 32101879u, 30201438u,
                                     140601617u, 120200983u, 280002506u, 160601246u}) {
        ExpectSequencePasses(seed, options, outcomes);
    }
    // Drawn among the item gestures: a pass-through drag or a clip trimmed past the first clip of a
    // track locked to the placed track beyond one waiting for its analysis, which re-anchored the
    // locked body (1701329, 3301413, 3301471, 3401003); a trim that stretched a clip a pass-through drag
    // had left beside another over source that the other plays, where the nodes map twice (5617192),
    // or over the next clip, whose source lay far past its own (6010986); an inward trim of a main
    // right edge whose pair stood apart, which the bar of overlap drew out across the gap (7201196);
    // a pass-through drag that left its clip a sixteenth of a bar off the master grid, without the
    // workspace's release snap, which a left trim's rounding tipped over (734301077).
    const std::vector<test::MixEdit> itemGestures = AmongSelectionEdits(test::AddItemDragEdits);
    for (const std::uint64_t seed : {1701329u, 3301413u, 3301471u, 3401003u, 5617192u, 6010986u, 7201196u, 734301077u}) {
        ExpectSequencePasses(seed, options, outcomes, itemGestures);
    }
    // Drawn among the transition and snap edits: an end-edge setter that drew a clip out across the
    // track's next clip, so both played the same stretch of the source (7101394).
    const std::vector<test::MixEdit> transitions = AmongSelectionEdits(test::AddTransitionEdits);
    for (const std::uint64_t seed : {7101394u}) {
        ExpectSequencePasses(seed, options, outcomes, transitions);
    }
}

// The seeds soaks found among every edit once the guard was in, one row each: each sequence must
// pass with the edit guard off (the edits alone keep the mix whole) and with it on (the guard
// refuses none of them).
TEST(MixEditProperty, SeedsThatFailedBeforeTheGuard) {
    struct Case {
        std::uint64_t seed;
        const char* fault;
    };
    const Case cases[] = {
        {84000915u, "a one-track chain inserted after mix-cut drags is not welded to the track before it"},
        {62001607u, "a chain inserted after a refit drag and a lock leaves its tail off the grid phase"},
        {63001211u, "a new master tempo after unlocks and pastes leaves a pair apart"},
        {100023596u, "a redo after a track removal gives back a track 236 s from where it was"},
        {100209609u, "a one-track chain inserted is not welded to the track before it"},
        {100216294u, "an analysed track added at the end is not welded to the last car"},
        {100750352u, "a one-track chain inserted after the head is not welded to it"},
        {100755435u, "a grid edit of a track leaves a pair further along apart"},
        {120101598u, "the train apart or off the grid after an arriving analysis"},
        {120200815u, "the train apart or off the grid after an arriving analysis"},
        {120200983u, "a chain copies a track still waiting for its place at a meaningless start"},
        {120400166u, "the train apart or off the grid after an arriving analysis"},
        {120400298u, "the train apart or off the grid after an arriving analysis"},
        {120401758u, "the train apart or off the grid after an arriving analysis"},
        {120500585u, "the train apart or off the grid after an arriving analysis"},
        {120501422u, "the train apart or off the grid after an arriving analysis"},
        {120601365u, "the train apart or off the grid after an arriving analysis"},
        {120601861u, "the train apart or off the grid after an arriving analysis"},
        {120700419u, "the train apart or off the grid after an arriving analysis"},
        {120701803u, "the train apart or off the grid after an arriving analysis"},
        {120800786u, "the train apart or off the grid after an arriving analysis"},
        {120801662u, "the train apart or off the grid after an arriving analysis"},
        {120900022u, "the train apart or off the grid after an arriving analysis"},
        {120901231u, "the train apart or off the grid after an arriving analysis"},
        {120901241u, "the train apart or off the grid after an arriving analysis"},
        {340001127u, "a surgical insertion welded at an out-cut no clip of the car before plays, clear of its clips"},
        {170100167u, "a sort whose double drops gave a clip its whole length back, bringing a stored cut into range apart from the weld"},
        {120001186u, "a removal that keeps the automation welds behind a clip compacted 3.4 bars off its body, keeping the grid"},
        {180000861u, "a grid edit inside a locked run moves the cars before the edited track off the grid"},
        {180401596u, "an analysed track added behind a body-edited car lays a closer over its pasted clips, where the nodes cross"},
        {190001691u, "a clip drag whose funnel widened a clip over its stored in-cut, apart from the neighbour's drop"},
        {291001112u, "a clip drag whose funnel widened a clip over its stored in-cut, 17.8 s from the neighbour's drop"},
        {190901067u, "a one-track chain inserted at 1 whose weld took the train behind it below 0, off the master grid"},
        {297001166u, "a head inserted before an old head whose in-cut lies before its audio is welded clear of it, the train broken"},
        {295001773u, "a surgical insertion whose new clip overlaps the car before by less than a bar takes the common weld, apart from the detected drops"},
        {330500813u, "a paste taking a track's only clip re-anchors the body on the pasted clip, off the master grid"},
        {77001950u, "a snap that moved the head's first clip by a fraction of a bar left its other clip's drop off the grid, which a chain copy and an insertion added up"},
        {430009866u, "a sort that gave a clip welded by its trimmed start its whole track back, before 0, which a new master tempo clamped off the grid"},
        {430007293u, "a transition pushed to the end of a track with a copy of its last seconds pasted before them carried the fade-out on the body into the copy's audio, where the nodes cross"},
        {510700894u, "a sort that welded a track behind a body-edited car by the common weld, which brought the car's out-cut into range on a line before its clip"},
        {510601505u, "an edge drag of the head's in-cut whose funnel widened its clip before 0, which a new master tempo clamped off the grid"},
        {510900742u, "a head inserted before an old head playing only its end grew its clip back over its stored out-cut, apart from the drop of the car behind"},
        {520101931u, "a classic in-cut drag measured the overlap with a clip an earlier move had widened, which the funnel gave back, clear of the neighbour"},
        {610801206u, "a clip delete ended the body before the user's junction in the gap before that clip, which then fell back on a drop apart from the neighbour's"},
        {610201224u, "a clip delete took the clip that held a body out to the user's cuts, so a surgical insertion behind met a drop apart from them"},
        {610500971u, "a drag with refit left the train a sixteenth of a bar off the master grid, which a surgical insertion's weld tipped over"},
        {630004710u, "a rollback of a split head that had lost its first clip left the remembered clips before 0, which a new master tempo clamped off the body"},
        {780701847u, "a drag with refit pushed the train a sixteenth of a bar less a hair off the master grid, which a surgical insertion's weld by the exact distance tipped over"},
        {810800709u, "the same rollback fault, found by a fresh seed: redo of a new master tempo moved the head's track away from the state the edit left"},
        {710800773u, "a relink that dropped a track's tempo kept its clips' layout, so its clip played on past a pasted copy of its tail, where the nodes cross"},
        {730100100u, "an arriving analysis welded the body of a split track whose first clip starts 50 s into it, the clip then past the end of the track before"},
        {731901404u, "a chain welded at an out-cut a clip drag had left past the audio of the car in front, whose junction trim then started the chain's clip past that car's end"},
        {780801225u, "an arriving analysis placed a body-edited track by the double drop at its stored in-cut, off its grid and so off the master grid"},
        {780701220u, "a re-weld after a grid change laid the opener over a body-edited neighbour whose pasted intro plays after its later clips, where the nodes cross"},
        {840700384u, "a re-weld after a grid change laid the closer again over the re-welded track's own clips, a pasted copy replaying the source at the closer point, where the nodes cross"},
        {910000586u, "a classic in-cut drag put the line on the dragged track's last audible instant, where the neighbour's stored out-cut fell out of range by rounding, so the move back met its default cut apart from it"},
        {980000540u, "an arriving analysis placed a split head whose first clip plays a lead-in of silence with its body at 0, the clip below 0, which a new master tempo clamped off the body"},
        {784012491u, "an Apply Default DD laid the right clip again from its body, giving up the second past its audio that alone reached the next car's trimmed clip"},
        {784015520u, "a classic in-cut drag slid the track behind the head eight bars earlier, its clip below 0, which a new master tempo clamped off the grid"},
        {900800595u, "a rollback that gave a split track its whole clip back moved the car behind, still overlapping at its double drop by less than a bar, to the common weld, apart from the drops"},
        {800800416u, "a reset of a head behind a track waiting for its analysis laid its whole clip before 0, which a new master tempo clamped off the grid"},
        {820500381u, "a layout welded an in-cut stored before the audio to a drop the track before played out soon after, the clips then a bar apart"},
        {731601172u, "a surgical insertion welded the car behind at its in-cut stored before its audio, clear of the new car's clip"},
        {737701139u, "the same surgical insertion fault, found by a fresh seed: the car behind welded clear of the new car's clip"},
        {737900019u, "a reset cleared sectionsLocked, bringing drops back into play at a junction welded without them, which met apart"},
        {732401458u, "an end-edge trim past the neighbour's end limited its in-cut to the end of its clip, which the range then refused by a rounding step, apart from the out-cut"},
        {900301010u, "a transition pushed to the end of a pasted sliver judged its carried nodes through the clips ordered by start, not through the sliver that plays them first, so the last ran back 8 s in the mix"},
        {1220500812u, "a chain copied a track that had its analysis but waited for its place within the track before it, entered placed off its bars"},
        {1210801058u, "a removal re-welded a body-edited car behind by laying its opener over a stretch a pasted copy replays before the clip it was taken from, where the nodes cross"},
        {286003670u, "a removal kept the locked overlap of a pair meeting again, measured body to body, with the left clip trimmed 12.5 s short of the right one; the unlock left them apart"},
        {1080000608u, "a removal welded a track at its in-cut stored off its grid at the end of its clip onto the master grid, where no cut could take the line of the unedited track before it"},
        {1620000193u, "a classic out-cut drag moved the next track so that its in-cut, a sixteenth of a bar off the master grid, met the pointer on a bar line, taking the tail off the grid by that fraction"},
    };
    EditSequenceOptions options;
    options.steps = 40;
    for (const bool guard : {false, true}) {
        MixModel::SetEditGuardEnabledForTests(guard);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string("seed ") + std::to_string(c.seed) + (guard ? ", guard on: " : ", guard off: ") + c.fault);
            Outcomes outcomes;
            ExpectSequencePasses(c.seed, options, outcomes);
        }
    }
    MixModel::SetEditGuardEnabledForTests(true);
}

// The harness's train move of a single clip re-anchors its track as the workspace does: a
// waiting track without a tempo keeps its body a clip's offset before its trimmed clip at any
// master tempo, so that redo (whose restore re-anchors it) gives back the state the drag made.
TEST(MixEditProperty, ATrainMoveKeepsATempolessTrackOnItsClip) {
    MixModel m;
    test::MixBuilder(m).MasterBpm(175).Track({.duration = 300})
        .Track({.bpm = 0, .duration = 240, .start = 230, .items = {{.start = 250, .length = 100, .offset = 20}}});
    m.doc.tracks[1].isPositioned = false;
    m.BeginDrag();
    ASSERT_NE(test::MoveSingleClipTrain(m, 1, -3.0f), 0.0f);
    ASSERT_TRUE(test::ReleaseClipDrag(m));
    EXPECT_FLOAT_EQ(m.doc.tracks[1].startTime, m.doc.items[1].startTime - 20.0f);
    const test::UndoableMixState moved = test::CaptureUndoableState(m);
    ASSERT_TRUE(m.Undo());
    ASSERT_TRUE(m.Redo());
    EXPECT_EQ(test::JoinLines(test::DiffUndoableState(moved, test::CaptureUndoableState(m))), "");
}

// The harness's drag with refit releases as the workspace's does: moves by bars and a fraction
// land on whole master bars from the press, so the dragged track and the train behind it stay on
// the master grid (a tail left a sixteenth of a bar off passed the grid check only until a later
// weld's rounding tipped it over).
TEST(MixEditProperty, ADragWithRefitLandsOnWholeMasterBars) {
    std::vector<test::MixEdit> edits;
    test::AddDoubleDropEdits(edits);
    const auto drag = std::find_if(edits.begin(), edits.end(), [](const test::MixEdit& e) { return e.name == "DragWithRefit"; });
    ASSERT_NE(drag, edits.end());
    std::int32_t pushed = 0;
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
        MixModel m;
        const float bar = 240.0f / 174.0f;
        test::MixBuilder(m).MasterBpm(174).Track({.duration = 400}).Track({.duration = 300, .start = 226 * bar})
            .Track({.duration = 300, .start = 400 * bar});
        for (const InvariantViolation& v : m.ValidateInvariants("test")) ASSERT_NE(v.kind, kGridPhaseOffMaster);
        const std::vector<float> before = test::TrackStarts(m);
        test::Rng rng(seed);
        const std::string call = drag->apply(m, rng);
        SCOPED_TRACE(call);
        if (call.ends_with(") pushed")) ++pushed;
        for (std::size_t i = 1; i < before.size(); ++i) {
            const float moved = m.doc.tracks[i].startTime - before[i];
            EXPECT_NEAR(std::remainder(moved, bar), 0.0f, 1e-3f) << "track " << i << " moved by " << moved;
        }
        for (const InvariantViolation& v : m.ValidateInvariants("test")) EXPECT_NE(v.kind, kGridPhaseOffMaster);
    }
    EXPECT_GT(pushed, 0);
}

// The harness's pass-through drag releases as the workspace's does: the clip lands with its beats
// on the master grid, so its track stays on it (a clip left a sixteenth of a bar off passed the
// grid check only until a later trim's rounding tipped it over).
TEST(MixEditProperty, APassThroughDragLandsOnTheMasterGrid) {
    std::vector<test::MixEdit> edits;
    test::AddItemDragEdits(edits);
    const auto drag = std::find_if(edits.begin(), edits.end(), [](const test::MixEdit& e) { return e.name == "DragItems"; });
    ASSERT_NE(drag, edits.end());
    std::int32_t passThroughs = 0;
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        MixModel m;
        const float bar = 240.0f / 174.0f;
        test::MixBuilder(m).MasterBpm(174).Track({.duration = 400})
            .Track({.duration = 300, .start = 226 * bar, .items = {{.start = 226 * bar, .length = 100}, {.start = 226 * bar + 100, .length = 200, .offset = 100}}})
            .Track({.duration = 300, .start = 400 * bar});
        for (const InvariantViolation& v : m.ValidateInvariants("test")) ASSERT_NE(v.kind, kGridPhaseOffMaster);
        test::Rng rng(seed);
        const std::string call = drag->apply(m, rng);
        if (!call.starts_with("DragItems(pass-through") || !call.ends_with(") pushed")) continue;
        SCOPED_TRACE(call);
        ++passThroughs;
        for (std::size_t i = 0; i < m.doc.tracks.size(); ++i) {
            const TrackItem* anchor = nullptr;
            for (const TrackItem& item : m.doc.items) {
                if (item.trackIndex == static_cast<std::int32_t>(i)) {
                    anchor = &item;
                    break;
                }
            }
            const double off = m.TrackGridPhase(m.doc.tracks[i], anchor) - m.GetMasterGridPhase();
            EXPECT_NEAR(std::remainder(off, static_cast<double>(bar)), 0.0, 1e-3) << "track " << i;
        }
    }
    EXPECT_GT(passThroughs, 0);
}

// The harness's clip drag releases as the workspace's does: a drag that makes the funnel widen
// an edited clip over its stored in-cut, which lay past the clip's end at the press, brings that
// cut into range; the release re-joins it to the previous track's drop.
TEST(MixEditProperty, AClipDragReJoinsACutTheFunnelBroughtIntoRange) {
    MixModel m;
    const float bar = 240.0f / 174.0f;
    test::MixBuilder(m).MasterBpm(174).Track({.duration = 300, .sections = test::DropSections({60, 240}, 20)})
        .Track({.duration = 300, .start = 240 - 32 * bar, .sections = test::DropSections({32 * bar, 200}, 20),
                .items = {{.start = 240 - 32 * bar, .length = 18}}});
    MixTrack& t = m.doc.tracks[1];
    t.bodyUserEdited = true;
    t.cutInTrackTime = 40.0f;
    t.cutOutTrackTime = 140.0f;
    ASSERT_TRUE(m.ValidateJunctions().empty());
    test::MixCutEditScope scope;
    scope.Begin(m);
    ASSERT_EQ(test::DragClipWithCuts(m, scope, 1, {-2}, false), "DragClipWithCuts(1: " + test::Str(-2 * m.GetBarDuration()) + ") pushed");
    ASSERT_TRUE(m.MixCutInRange(1, 0, m.doc.tracks[1].cutInTrackTime)) << "the funnel widened the clip over the in-cut";
    EXPECT_TRUE(m.ValidateJunctions().empty());
    EXPECT_NEAR(m.QueryMixCutTime(1, 0, 0.0f), 240.0, 1e-3);
}

// The harness's layout stand-in finishes as the sort does: a track whose in-cut lies before its
// trimmed first clip, welded at that cut, gets the clip widened back to the drop, so that the
// pair still overlaps.
TEST(MixEditProperty, TheLayoutStandInKeepsAPairWeldedBeforeATrimmedClipOverlapping) {
    MixModel m;
    test::MixBuilder(m).MasterBpm(120).Track(test::At120(0, {40}))
        .Track({.bpm = 120, .duration = 240, .start = 116, .items = {{.start = 176, .length = 180, .offset = 60}}});
    m.doc.tracks[1].bodyUserEdited = true;
    m.doc.tracks[1].cutInTrackTime = 2.0f;
    ASSERT_LT(m.GetTrackVisibleStart(1), m.GetTrackVisibleEnd(0));
    std::vector<test::MixEdit> edits = StandardMixEdits();
    const auto layout = std::find_if(edits.begin(), edits.end(), [](const test::MixEdit& e) { return e.name == "RecalculatePositions"; });
    ASSERT_NE(layout, edits.end());
    test::Rng rng(1);
    layout->apply(m, rng);
    EXPECT_NEAR(m.doc.tracks[1].startTime + 4.0f, m.FindDoubleDrop(0, 1, false).fromDrop, 1e-3f) << "welded at the in-cut";
    EXPECT_LT(m.GetTrackVisibleStart(1), m.GetTrackVisibleEnd(0));
    m.GetTransitions();
    for (const InvariantViolation& v : m.ValidateInvariants("test")) EXPECT_NE(v.kind, kTrainBroken);
}

// Edits that look their transition up: a refusal stores nothing, and undo gives back the mix
// without the modifiers that reading the transitions derived.
TEST(MixEditProperty, TransitionEditsLeaveDerivedModifiersToTheirUndoStep) {
    struct Case {
        const char* name;
        std::function<void(MixModel&)> edit;
        bool refused;
    };
    TransitionPreset preset;
    preset.nodes[0] = {{0.0f, 1.0f, 0}, {1.0f, 0.0f, 0}};
    const Case cases[] = {
        {"ToggleTransitionLock", [](MixModel& m) { m.ToggleTransitionLock(1); }, false},
        {"ToggleTransitionLock past the end", [](MixModel& m) { m.ToggleTransitionLock(2); }, true},
        {"MoveTransition", [](MixModel& m) { m.MoveTransition(0, std::as_const(m).GetTransition(0)->startTime - m.GetBarDuration(), false, true); }, false},
        {"MoveTransition nowhere", [](MixModel& m) { m.MoveTransition(0, std::as_const(m).GetTransition(0)->startTime, false, true); }, true},
        {"ApplyTransitionPreset", [&preset](MixModel& m) { m.ApplyTransitionPreset(1, preset); }, false},
        {"ApplyTransitionPreset past the end", [&preset](MixModel& m) { m.ApplyTransitionPreset(7, preset); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixModel m;
        const float bar = 240.0f / 174.0f;
        // Nothing has read the transitions yet: no modifier is stored.
        test::MixBuilder(m).Track({.duration = 300}).Track({.duration = 240, .start = 168 * bar}).Track({.duration = 240, .start = 320 * bar});
        const test::UndoableMixState before = test::CaptureUndoableState(m);
        c.edit(m);
        if (c.refused) {
            EXPECT_FALSE(m.CanUndo());
            EXPECT_EQ(test::JoinLines(test::DiffUndoableState(before, test::CaptureUndoableState(m))), "");
            continue;
        }
        ASSERT_TRUE(m.CanUndo());
        EXPECT_FALSE(m.doc.transitionModifiers.empty());
        ASSERT_TRUE(m.Undo());
        EXPECT_EQ(test::JoinLines(test::DiffUndoableState(before, test::CaptureUndoableState(m))), "");
    }
}

// The one place where the clock stands still between edits: a transition moved step by step
// within 300 ms is one undo step, and undoing it gives back the mix from before the first step.
TEST(MixEditProperty, MovesWithinTheMergeWindowUndoAsOneStep) {
    test::FakeClock clock;
    MixModel m;
    m.SetClock(&clock);
    const float bar = 240.0f / 174.0f;
    test::MixBuilder(m).Track({.duration = 300}).Track({.duration = 240, .start = 168 * bar}).Track({.duration = 240, .start = 320 * bar});
    m.GetTransitions();
    m.ClearUndoHistory();
    const float start = m.GetTransitionStart(0);
    const test::UndoableMixState before = test::CaptureUndoableState(m);

    m.MoveTransition(0, start - bar, false, true);
    clock.AdvanceMs(100);
    const test::UndoableMixState firstStep = test::CaptureUndoableState(m);
    m.MoveTransition(0, start - 2 * bar, false, true);
    clock.AdvanceMs(100);
    m.MoveTransition(0, start - 3 * bar, false, true);
    const test::UndoableMixState moved = test::CaptureUndoableState(m);
    ASSERT_FALSE(test::DiffUndoableState(firstStep, moved).empty()) << "every step moved the transition";
    EXPECT_EQ(m.undoManager->UndoStack().size(), 1u);

    clock.AdvanceMs(300);
    m.MoveTransition(0, start - 4 * bar, false, true);
    EXPECT_EQ(m.undoManager->UndoStack().size(), 2u) << "300 ms after the last full save a new step begins";

    ASSERT_TRUE(m.Undo());
    EXPECT_EQ(test::JoinLines(test::DiffUndoableState(moved, test::CaptureUndoableState(m))), "");
    ASSERT_TRUE(m.Undo());
    EXPECT_EQ(test::JoinLines(test::DiffUndoableState(before, test::CaptureUndoableState(m))), "")
        << "undoing the first window gives back the mix from before its first move";
    ASSERT_TRUE(m.Redo());
    EXPECT_EQ(test::JoinLines(test::DiffUndoableState(moved, test::CaptureUndoableState(m))), "");
}

}  // namespace
}  // namespace qrtn
